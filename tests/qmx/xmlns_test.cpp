// Namespace registry: fixed ids, registration order, duplicates, temporary namespaces.

#include "xmlns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "def_reg.h"
#include "log.h"
#include "qmx_mem.h"
#include "support/test_util.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// The tests register, look up, convert, unload and release namespaces and check which id each URI
// gets. Ids 1 to 8 are fixed at start and further ones are handed out in order from 9, with module
// and temporary namespaces sharing the one sequence. An id has to keep its meaning while values
// may still hold it, so unloading, releasing and reuse are tested as separate steps. Every test
// starts with fresh registries, and exact id numbers in the expectations rely on that.
class XmlnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The level is saved before logging is silenced, since many tests provoke errors on
        // purpose. TearDown restores it after the registries have stopped.
        saved_level_ = log_get_log_level();
        log_set_log_level(LOG_DEBUG_NONE);
        ASSERT_EQ(tesk_test::start_registries(), NO_ERR);
    }
    void TearDown() override {
        tesk_test::stop_registries();
        log_set_log_level(saved_level_);
    }
    xmlns_id_t reg(const char *uri, const char *pfix, const char *mod) {
        // Lookups use 0 for "not found", so a failed registration also returns an id that no
        // namespace has.
        xmlns_id_t id = 0;
        EXPECT_EQ(xmlns_register_ns(X(uri), pfix ? X(pfix) : nullptr, mod ? X(mod) : nullptr, nullptr, &id),
                  NO_ERR)
            << uri;
        return id;
    }
    log_debug_t saved_level_ = LOG_DEBUG_NONE;
    tesk_test::AllocBalance balance_;  // checked after TearDown has emptied the registry
};

TEST_F(XmlnsTest, FixedNamespacesTakeIdsOneToEight) {
    // Row order is the contract: the entry at index n describes id n + 1, so a row that moves
    // changes the id expected for it.
    struct {
        const char *uri;
        const char *pfix;
        const char *mod;
        xmlns_id_t (*getter)();
    } fixed[] = {
        {"INVALID", "inv", "tesk-qmx", xmlns_inv_id},
        {"", "___", "tesk-qmx", xmlns_empty_id},
        {"urn:ietf:params:xml:ns:yang:yin:1", "yin", "yin", xmlns_yin_id},
        {"http://www.w3.org/2000/xmlns/", "namespace", "W3C XML Namespaces", xmlns_ns_id},
        {"http://www.w3.org/2001/XMLSchema", "xs", "W3C XML Schema Definition", xmlns_xs_id},
        {"http://www.w3.org/2001/XMLSchema-instance", "xsi", "W3C XML Schema Instance", xmlns_xsi_id},
        {"http://www.w3.org/XML/1998/namespace", "xml", "W3C XML Lang Attribute", xmlns_xml_id},
        {"urn:ietf:params:xml:ns:netconf:default:1.0", "wda", "ietf-netconf-with-defaults", xmlns_wda_id},
    };
    for (xmlns_id_t id = 1; id <= 8; id++) {
        const auto &f = fixed[id - 1];
        EXPECT_EQ(S(xmlns_get_ns_name(id)), f.uri);
        EXPECT_EQ(S(xmlns_get_ns_prefix(id)), f.pfix);
        EXPECT_EQ(S(xmlns_get_module(id)), f.mod);
        EXPECT_EQ(xmlns_get_modptr(id), nullptr);
        // The getters must agree with the table, for instance xmlns_yin_id with 3, the third row.
        EXPECT_EQ(f.getter(), id) << f.uri;
    }
    EXPECT_EQ(xmlns_count_ns(), 8u);
    // Well-known namespaces that modules bring are not known yet.
    EXPECT_EQ(xmlns_nc_id(), 0);
    EXPECT_EQ(xmlns_yang_id(), 0);
    EXPECT_EQ(xmlns_find_ns_by_name(X("urn:ietf:params:xml:ns:yang:yin:1")), 3);
    EXPECT_EQ(xmlns_find_ns_by_prefix(X("xsi")), 6);
    EXPECT_EQ(xmlns_find_ns_by_module(X("ietf-netconf-with-defaults")), 8);

    // Unknown ids are treated differently by the getters: the prefix getter returns printable
    // text, while the name and module getters return null. Id 9 is the first one not yet handed
    // out.
    EXPECT_EQ(S(xmlns_get_ns_prefix(0)), "--");
    EXPECT_EQ(S(xmlns_get_ns_prefix(5000)), "--");
    EXPECT_EQ(xmlns_get_ns_name(9), nullptr);
    EXPECT_EQ(xmlns_get_module(9), nullptr);
}

TEST_F(XmlnsTest, RegistrationOrderAndWellKnownIds) {
    xmlns_id_t nc = reg("urn:ietf:params:xml:ns:netconf:base:1.0", "nc", "ietf-netconf");
    xmlns_id_t y = reg("urn:ietf:params:xml:ns:yang:1", "yang", "yang-attributes");
    EXPECT_EQ(nc, 9);
    EXPECT_EQ(y, 10);
    // Registering a well-known URI also sets the id its getter returns.
    EXPECT_EQ(xmlns_nc_id(), 9);
    EXPECT_EQ(xmlns_yang_id(), 10);
    EXPECT_EQ(reg("urn:ietf:params:xml:ns:yang:ietf-origin", "or", "ietf-origin"), 11);
    EXPECT_EQ(xmlns_origin_id(), 11);

    // Without a prefix one is made from the id: n12.
    xmlns_id_t id = reg("urn:example:twelve", nullptr, "twelve");
    EXPECT_EQ(id, 12);
    EXPECT_EQ(S(xmlns_get_ns_prefix(id)), "n12");

    xmlns_id_t out = 0;
    // An empty prefix is an error, unlike a null one, which asks for a generated prefix.
    EXPECT_EQ(xmlns_register_ns(X("urn:example:empty"), X(""), nullptr, nullptr, &out), ERR_WRONG_LENGTH);
    EXPECT_EQ(xmlns_register_ns(nullptr, X("p"), nullptr, nullptr, &out), ERR_MISSING_PARAMETER);
    EXPECT_EQ(xmlns_register_ns(X("urn:x"), X("p"), nullptr, nullptr, nullptr), ERR_MISSING_PARAMETER);
    // The three refused calls used up no id: 12 was the last one given, so this gets 13.
    EXPECT_EQ(reg("urn:example:next", "nx", "next"), 13);
}

TEST_F(XmlnsTest, DuplicateUriIsRefusedAndChangesNothing) {
    xmlns_id_t id = reg("urn:example:a", "a", "mod-a");
    const uint32_t count = xmlns_count_ns();
    // An arbitrary starting value, to show that a refused registration leaves the caller's
    // variable alone.
    xmlns_id_t out = 77;
    status_t res = xmlns_register_ns(X("urn:example:a"), X("other"), X("mod-b"), nullptr, &out);
    EXPECT_EQ(res, ERR_DUPLICATE_NAMESPACE);
    EXPECT_STREQ(status_text(res), "duplicate namespace");
    EXPECT_EQ(out, 77);
    EXPECT_EQ(xmlns_count_ns(), count);
    // The prefix of the refused call must not be findable, and the first module name must still
    // stand.
    EXPECT_EQ(xmlns_find_ns_by_prefix(X("other")), 0);
    EXPECT_EQ(S(xmlns_get_module(id)), "mod-a");
    // The refused registration used no id.
    EXPECT_EQ(reg("urn:example:b", "b", "mod-b"), id + 1);
    // A temporary registration of a known URI is refused the same way.
    EXPECT_EQ(xmlns_register_temp_ns(X("urn:example:a"), nullptr, &out), ERR_DUPLICATE_NAMESPACE);
    // The empty URI, registered at start, is no exception.
    EXPECT_EQ(xmlns_register_ns(X(""), X("e2"), nullptr, nullptr, &out), ERR_DUPLICATE_NAMESPACE);
    EXPECT_EQ(xmlns_find_ns_by_prefix(X("e2")), 0);
}

TEST_F(XmlnsTest, TemporaryNamespaceBecomesModuleNamespace) {
    xmlns_id_t tmp = 0;
    ASSERT_EQ(xmlns_register_temp_ns(X("urn:example:late"), nullptr, &tmp), NO_ERR);
    // A temporary namespace takes the next ordinary id, the first one after the eight fixed.
    EXPECT_EQ(tmp, 9);
    EXPECT_EQ(xmlns_temp_count(), 1u);
    EXPECT_EQ(xmlns_find_ns_by_name(X("urn:example:late")), tmp);
    EXPECT_EQ(xmlns_get_module(tmp), nullptr);

    // This address points at no module. It serves only to be stored and compared, and must not be
    // dereferenced.
    auto *fake_mod = reinterpret_cast<qmx_module_t *>(0x1000);
    // Conversion keeps the id, so values that were parsed before the module was loaded still
    // match.
    ASSERT_EQ(xmlns_convert_temp_ns(tmp, X("late"), X("late-mod"), fake_mod), NO_ERR);
    EXPECT_EQ(xmlns_temp_count(), 0u);
    EXPECT_EQ(xmlns_find_ns_by_module(X("late-mod")), tmp);
    // Only the first 8 characters of late-module count, and those spell late-mod.
    EXPECT_EQ(xmlns_find_ns_by_module_len(X("late-module"), 8), tmp);
    EXPECT_EQ(S(xmlns_get_ns_prefix(tmp)), "late");
    EXPECT_EQ(xmlns_get_modptr(tmp), fake_mod);

    // The namespace is no longer temporary, so a second conversion fails. The ids 0 and 4000 name
    // no namespace at all and give a different error.
    EXPECT_EQ(xmlns_convert_temp_ns(tmp, nullptr, nullptr, nullptr), ERR_OPERATION_FAILED);
    EXPECT_EQ(xmlns_convert_temp_ns(0, nullptr, nullptr, nullptr), ERR_INVALID_VALUE);
    EXPECT_EQ(xmlns_convert_temp_ns(4000, nullptr, nullptr, nullptr), ERR_INVALID_VALUE);

    // Module pointers follow the module's life.
    xmlns_clear_modptrs(fake_mod);
    EXPECT_EQ(xmlns_get_modptr(tmp), nullptr);
    xmlns_set_modptrs(X("late-mod"), fake_mod);
    EXPECT_EQ(xmlns_get_modptr(tmp), fake_mod);
}

TEST_F(XmlnsTest, WellKnownUriRegisteredTemporarilyIsNotCached) {
    xmlns_id_t tmp = 0;
    ASSERT_EQ(xmlns_register_temp_ns(X("urn:ietf:params:xml:ns:netconf:base:1.0"), nullptr, &tmp), NO_ERR);
    // A URI met only in input doesn't count as the module being present, so the getter stays at 0.
    EXPECT_EQ(xmlns_nc_id(), 0);
    ASSERT_EQ(xmlns_convert_temp_ns(tmp, X("nc"), X("ietf-netconf"), nullptr), NO_ERR);
    // Conversion doesn't set the getter's id either; in these tests only a direct
    // xmlns_register_ns does.
    EXPECT_EQ(xmlns_nc_id(), 0);
}

TEST_F(XmlnsTest, TemporaryNamespacesAreBoundedAndReleased) {
    std::vector<xmlns_id_t> ids;
    // Each URI needs its own number, since a repeated one would be refused as a duplicate before
    // the limit is reached.
    for (uint32_t i = 0; i < XMLNS_MAX_TEMP_NS; i++) {
        xmlns_id_t id = 0;
        std::string uri = "urn:peer:unknown:" + std::to_string(i);
        ASSERT_EQ(xmlns_register_temp_ns(X(uri.c_str()), nullptr, &id), NO_ERR);
        ids.push_back(id);
    }
    EXPECT_EQ(xmlns_temp_count(), XMLNS_MAX_TEMP_NS);
    xmlns_id_t id = 0;
    EXPECT_EQ(xmlns_register_temp_ns(X("urn:peer:one-too-many"), nullptr, &id), ERR_INT_TOO_MANY_ENTRIES);
    // Modules can still register while the temporary quota is used up.
    xmlns_id_t mod_id = reg("urn:example:module", "m", "module");
    // The limit covers temporary namespaces alone, so input with many unknown URIs cannot keep
    // modules from loading.
    EXPECT_NE(mod_id, 0);

    for (xmlns_id_t t : ids) {
        xmlns_release_temp_ns(t);
    }
    EXPECT_EQ(xmlns_temp_count(), 0u);
    // Release empties the record at once: neither the id nor the URI finds anything afterwards.
    EXPECT_EQ(xmlns_get_ns_name(ids.front()), nullptr);
    EXPECT_EQ(xmlns_find_ns_by_name(X("urn:peer:unknown:0")), 0);
    // Releasing is only for temporary namespaces.
    xmlns_release_temp_ns(mod_id);
    EXPECT_EQ(S(xmlns_get_ns_name(mod_id)), "urn:example:module");
    // Releasing a module's namespace or a fixed one has no effect and reports nothing, as the
    // function returns no status.
    xmlns_release_temp_ns(3);
    EXPECT_EQ(xmlns_yin_id(), 3);
    EXPECT_EQ(S(xmlns_get_ns_prefix(3)), "yin");

    // The released URI can be registered again, and the count restarts from 0.
    ASSERT_EQ(xmlns_register_temp_ns(X("urn:peer:unknown:0"), nullptr, &id), NO_ERR);
    EXPECT_EQ(xmlns_temp_count(), 1u);
}

// What freeing a module does to its namespace: the URI leaves the definition registry and
// the id is unloaded.
void unload(const char *uri, xmlns_id_t id) {
    // Both calls are needed, and the URI and id must belong to the same namespace: the first
    // removes the lookup by URI, the second marks the record as unloaded.
    def_reg_del_ns(X(uri));
    xmlns_make_temp_ns(id);
}

TEST_F(XmlnsTest, UnloadedNamespaceKeepsItsId) {
    xmlns_id_t id = reg("urn:example:gone", "gone", "gone-mod");
    xmlns_id_t other = reg("urn:example:other", "oth", "other-mod");
    unload("urn:example:gone", id);
    unload("urn:example:other", other);
    // No lookup by module, prefix or URI may find the namespace any more. The 16 is the full
    // length of urn:example:gone.
    EXPECT_EQ(xmlns_find_ns_by_module(X("gone-mod")), 0);
    EXPECT_EQ(xmlns_find_ns_by_module_len(X("gone-mod"), 8), 0);
    EXPECT_EQ(xmlns_find_ns_by_prefix(X("gone")), 0);
    EXPECT_EQ(xmlns_find_ns_by_name(X("urn:example:gone")), 0);
    EXPECT_EQ(xmlns_find_ns_by_name_str(X("urn:example:gone"), 16), 0);
    // Going from the id to the prefix still works, so a value that outlives its module can still
    // be written with a prefix.
    EXPECT_EQ(S(xmlns_get_ns_prefix(id)), "gone");
    // Unloaded records are not counted, which leaves the eight fixed ones.
    EXPECT_EQ(xmlns_count_ns(), 8u);

    // A new URI does not take an unloaded id: values may still hold it.
    xmlns_id_t fresh = reg("urn:example:fresh", "fr", "fresh-mod");
    EXPECT_EQ(fresh, other + 1);
    // The same URI registered again takes its record and id back, with what the new
    // registration says.
    EXPECT_EQ(reg("urn:example:gone", "back", "back-mod"), id);
    EXPECT_EQ(xmlns_find_ns_by_name(X("urn:example:gone")), id);
    EXPECT_EQ(xmlns_find_ns_by_module(X("back-mod")), id);
    EXPECT_EQ(xmlns_find_ns_by_module(X("gone-mod")), 0);
    EXPECT_EQ(xmlns_find_ns_by_prefix(X("back")), id);
    EXPECT_EQ(xmlns_find_ns_by_prefix(X("gone")), 0);
    // The eight fixed ones plus gone and fresh make 10; other is still unloaded at this point.
    EXPECT_EQ(xmlns_count_ns(), 10u);
    // So does a URI met in input: it comes back as a temporary namespace.
    xmlns_id_t tmp = 0;
    ASSERT_EQ(xmlns_register_temp_ns(X("urn:example:other"), nullptr, &tmp), NO_ERR);
    EXPECT_EQ(tmp, other);
    EXPECT_EQ(xmlns_temp_count(), 1u);
    // The old module name is not carried over, because a temporary namespace has no module.
    EXPECT_EQ(xmlns_get_module(other), nullptr);
    EXPECT_EQ(xmlns_find_ns_by_module(X("other-mod")), 0);

    unload("urn:example:fresh", fresh);
    // Only records that are still unloaded are emptied. The id of gone survives because it was
    // registered again, while fresh loses its record.
    xmlns_delete_unloaded_ns();
    EXPECT_EQ(xmlns_get_ns_name(fresh), nullptr);
    EXPECT_EQ(S(xmlns_get_ns_name(id)), "urn:example:gone");
}

// More unload and load cycles than there are ids: every registration still succeeds.
TEST_F(XmlnsTest, UnloadCyclesDoNotUseUpTheIds) {
    xmlns_id_t first = 0;
    for (int cycle = 0; cycle < 5000; cycle++) {
        xmlns_id_t id = 0;
        ASSERT_EQ(xmlns_register_ns(X("urn:example:cycled"), X("cy"), X("cycled"), nullptr, &id), NO_ERR)
            << "cycle " << cycle;
        if (cycle == 0) {
            first = id;
        }
        // Each pass finds the unloaded record by its URI and takes the same id back instead of a
        // new one.
        ASSERT_EQ(id, first) << "cycle " << cycle;
        unload("urn:example:cycled", id);
    }
    // All 5000 cycles together used a single id, so the next new URI gets the one right after it.
    EXPECT_EQ(reg("urn:example:after", "af", "after"), first + 1);
}

// A conversion renames the namespace: lookups follow the new prefix and module name.
TEST_F(XmlnsTest, ConvertedNamespaceIsFoundUnderItsNewNames) {
    xmlns_id_t tmp = 0;
    ASSERT_EQ(xmlns_register_temp_ns(X("urn:example:renamed"), X("tp"), &tmp), NO_ERR);
    EXPECT_EQ(xmlns_find_ns_by_prefix(X("tp")), tmp);
    ASSERT_EQ(xmlns_convert_temp_ns(tmp, X("rn"), X("renamed"), nullptr), NO_ERR);
    // The old prefix must stop matching as soon as the new one is in place, or input could still
    // reach the namespace under its former name.
    EXPECT_EQ(xmlns_find_ns_by_prefix(X("tp")), 0);
    EXPECT_EQ(xmlns_find_ns_by_prefix(X("rn")), tmp);
    EXPECT_EQ(xmlns_find_ns_by_module(X("renamed")), tmp);
    // A prefix two namespaces share is found for the lower id, and for the other once
    // the lower one is released.
    xmlns_id_t a = 0;
    xmlns_id_t b = 0;
    ASSERT_EQ(xmlns_register_temp_ns(X("urn:example:a"), X("dup"), &a), NO_ERR);
    ASSERT_EQ(xmlns_register_temp_ns(X("urn:example:b"), X("dup"), &b), NO_ERR);
    EXPECT_EQ(xmlns_find_ns_by_prefix(X("dup")), a);
    xmlns_release_temp_ns(a);
    EXPECT_EQ(xmlns_find_ns_by_prefix(X("dup")), b);
    xmlns_release_temp_ns(b);
    EXPECT_EQ(xmlns_find_ns_by_prefix(X("dup")), 0);
}

TEST_F(XmlnsTest, LookupsByText) {
    xmlns_id_t id = reg("urn:x:y", "xy", "xy-mod");
    // This lookup accepts a text the registered URI starts with: urn:x finds urn:x:y. The longer
    // urn:x:y:z doesn't match, and xmlns_find_ns_by_name accepts only the whole URI.
    EXPECT_EQ(xmlns_find_ns_by_name_str(X("urn:x"), 5), id);
    EXPECT_EQ(xmlns_find_ns_by_name_str(X("urn:x:y:z"), 9), 0);
    EXPECT_EQ(xmlns_find_ns_by_name(X("urn:x")), 0);
    // The module lookup with a length is exact, so the two characters xy don't find xy-mod.
    EXPECT_EQ(xmlns_find_ns_by_module_len(X("xy-mod"), 2), 0);
    EXPECT_EQ(xmlns_find_ns_by_module_len(X("xy-mod"), 6), id);
    EXPECT_EQ(xmlns_find_ns_by_prefix(nullptr), 0);
    EXPECT_EQ(xmlns_find_ns_by_name(nullptr), 0);

    // Id 0 stands for "no namespace given" and equals every id, on either side; two ids other than
    // 0 must be the same.
    EXPECT_TRUE(xmlns_ids_equal(0, 7));
    EXPECT_TRUE(xmlns_ids_equal(7, 0));
    EXPECT_TRUE(xmlns_ids_equal(7, 7));
    EXPECT_FALSE(xmlns_ids_equal(7, 8));
}

TEST_F(XmlnsTest, FullRegistryReusesLowestFreeSlot) {
    xmlns_id_t id = 0;
    // Filling starts at 9, after the fixed ids, and checks each id on the way. All the entries can
    // share one prefix and module name, as only the URI has to be unique.
    for (uint32_t n = 9; n <= XMLNS_MAX_NS; n++) {
        std::string uri = "urn:fill:" + std::to_string(n);
        ASSERT_EQ(xmlns_register_ns(X(uri.c_str()), X("f"), X("fill"), nullptr, &id), NO_ERR);
        ASSERT_EQ(id, n);
    }
    EXPECT_EQ(xmlns_register_ns(X("urn:fill:4097"), X("f"), nullptr, nullptr, &id), ERR_INT_TOO_MANY_ENTRIES);

    // Once every id was handed out, an emptied slot is reused, lowest first.
    def_reg_del_ns(X("urn:fill:300"));
    // Unloading alone doesn't free a slot; xmlns_delete_unloaded_ns below empties both. 300 is
    // unloaded before 20, so getting 20 first shows that the lowest slot is chosen and not the one
    // freed first.
    xmlns_make_temp_ns(300);
    def_reg_del_ns(X("urn:fill:20"));
    xmlns_make_temp_ns(20);
    xmlns_delete_unloaded_ns();
    ASSERT_EQ(xmlns_register_ns(X("urn:late:1"), X("l"), nullptr, nullptr, &id), NO_ERR);
    EXPECT_EQ(id, 20);
    ASSERT_EQ(xmlns_register_ns(X("urn:late:2"), X("l"), nullptr, nullptr, &id), NO_ERR);
    EXPECT_EQ(id, 300);
    // Both emptied slots are taken again, so the registry is full once more.
    EXPECT_EQ(xmlns_register_ns(X("urn:late:3"), X("l"), nullptr, nullptr, &id), ERR_INT_TOO_MANY_ENTRIES);
}

TEST_F(XmlnsTest, CleanupStartsOverWithTheSameIds) {
    reg("urn:example:a", "a", "a");
    xmlns_cleanup();
    // After cleanup even the fixed ids are gone and their getters return 0.
    EXPECT_EQ(xmlns_get_ns_name(1), nullptr);
    EXPECT_EQ(xmlns_inv_id(), 0);
    // A restart takes two steps: the registry is set up first, then the fixed namespaces are
    // registered. Without the second, a module would not get 9 as its first id.
    xmlns_init();
    ASSERT_EQ(xmlns_register_fixed(), NO_ERR);
    EXPECT_EQ(xmlns_inv_id(), 1);
    EXPECT_EQ(reg("urn:example:a", "a", "a"), 9);
}

TEST_F(XmlnsTest, PrefixMapAndQNameRecords) {
    const uint32_t allocs = qmx_mem_get_malloc_count();
    xmlns_pmap_t *pmap = xmlns_new_pmap(16);
    ASSERT_NE(pmap, nullptr);
    ASSERT_NE(pmap->nm_pfix, nullptr);
    // The last of the 16 bytes is checked to show that the buffer is cleared up to its end.
    EXPECT_EQ(pmap->nm_pfix[15], 0);
    EXPECT_EQ(pmap->nm_id, 0);
    xmlns_free_pmap(pmap);
    pmap = xmlns_new_pmap(0);
    ASSERT_NE(pmap, nullptr);
    // With a length of 0 the record has no prefix buffer, and freeing it must cope with that.
    EXPECT_EQ(pmap->nm_pfix, nullptr);
    xmlns_free_pmap(pmap);
    xmlns_free_pmap(nullptr);
    xmlns_qname_t *qn = xmlns_new_qname();
    ASSERT_NE(qn, nullptr);
    xmlns_free_qname(qn);
    xmlns_free_qname(nullptr);
    // The four allocations are two for the first map, its record and buffer, one for the map
    // without a buffer, and one for the QName record.
    EXPECT_EQ(qmx_mem_get_malloc_count() - allocs, 4u);
}

}  // namespace
