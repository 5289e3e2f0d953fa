// Capability lists: standard URIs into the mask and its parameters, module capability URIs
// into ordered records, lookups, the YANG library and config-id capabilities, capability
// value nodes and the printed lists.

#include "cap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cap_dump.h"
#include "cap_val.h"
#include "cfg.h"
#include "qmx/config_module.h"
#include "qmx/obj_test_builders.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_diag.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "typ_base.h"
#include "val.h"
#include "val_child.h"
#include "xml_util.h"
#include "xml_val.h"

namespace {

using tesk_test::S;
using tesk_test::X;

const std::string NC = "urn:ietf:params:netconf:capability:";
const std::string RC = "urn:ietf:params:restconf:capability:";

// A capability list on the stack, cleaned at the end of the scope.
struct CapList {
    // Pairing init and clean in one object frees the records even when a failed ASSERT leaves the
    // test early. Tests that also hold an AllocBalance declare it before the list, so it is
    // destroyed after the list has given its memory back.
    CapList() { cap_init_caplist(&list); }
    ~CapList() { cap_clean_caplist(&list); }
    cap_list_t list;
};

// Gives an absent string a visible form, so that expected tables can tell a field that was never
// set from one that is set but empty.
std::string text_or_null(const xmlChar *str) {
    return str ? S(str) : "<null>";
}

// The module records in list order as name@revision (name alone without revision).
std::vector<std::string> modcap_order(const cap_list_t *list) {
    std::vector<std::string> out;
    // The first/next pair visits module records only; enterprise records in the same list are
    // stepped over, so they never show up in the returned order.
    for (cap_rec_t *cap = cap_first_modcap(list); cap; cap = cap_next_modcap(cap)) {
        out.push_back(text_or_null(cap->cap_mod) + (cap->cap_revision ? "@" + S(cap->cap_revision) : ""));
    }
    return out;
}

std::string dumped_stdcaps(const cap_list_t *list) {
    return tesk_test::written_text([&](FILE *fp) { cap_dump_stdcaps(list, LOG_DEBUG_INFO, fp); });
}

// ===================================================================== standard capabilities

struct StdCase {
    std::string uri;
    // Handed on as the third argument. It decides which family of URIs is accepted: the restconf
    // depth URI sets a bit with true and is skipped with false.
    bool restconf;
    // A URI that is not taken gives INFO_OPERATION_SKIPPED, which is an answer and not an error,
    // and leaves the mask at 0.
    status_t res;
    uint32_t mask;  // the whole mask after the one call
};

TEST(CapStdString, TableOfUris) {
    tesk_test::AllocBalance balance;
    // Many rows are near misses of a row that succeeds. The yang-library:1.0 URI needs both a
    // non-empty revision and a module-set-id. The 1.1 form is refused with the revision 2016-06-21
    // but accepted with 2019-01-04, even when its second parameter is an unknown one. A trailing
    // character, as in "validate:1.1x", is enough for a skip.
    const StdCase cases[] = {
        {NC + "validate:1.1", false, NO_ERR, 0x8000},
        {NC + "confirmed-commit:1.1", false, NO_ERR, 0x4000},
        {NC + "validate:1.0", false, NO_ERR, 0x20},
        {NC + "confirmed-commit:1.0", false, NO_ERR, 0x8},
        {"urn:ietf:params:netconf:base:1.0", false, NO_ERR, 0x1},
        {"urn:ietf:params:xml:ns:netconf:base:1.0", false, NO_ERR, 0x1},
        {"urn:ietf:params:netconf:base:1.1", false, NO_ERR, 0x2000},
        {"urn:ietf:params:xml:ns:netconf:capability:startup:1.0", false, NO_ERR, 0x40},
        {RC + "depth:1.0", true, NO_ERR, 0x10000},
        {RC + "with-defaults:1.0", true, NO_ERR, 0x1000},
        {NC + "with-defaults:1.0", false, INFO_OPERATION_SKIPPED, 0},
        {NC + "defaults:1.0?basic-mode=trim", false, INFO_OPERATION_SKIPPED, 0},
        {RC + "defaults:1.0?basic-mode=trim", true, NO_ERR, 0x1000},
        {RC + "depth:1.0", false, INFO_OPERATION_SKIPPED, 0},
        {NC + "url:1.0", false, INFO_OPERATION_SKIPPED, 0},
        {NC + "url:1.0?scheme=", false, INFO_OPERATION_SKIPPED, 0},
        {NC + "url:1.0?protocol=file", false, NO_ERR, 0x80},
        {NC + "validate:1.1x", false, INFO_OPERATION_SKIPPED, 0},
        {NC + "yang-library:1.1?revision=2016-06-21&content-id=7", false, INFO_OPERATION_SKIPPED, 0},
        {NC + "yang-library:1.0?revision=2016-06-21", false, INFO_OPERATION_SKIPPED, 0},
        {NC + "yang-library:1.0?revision=&module-set-id=1", false, INFO_OPERATION_SKIPPED, 0},
        {NC + "yang-library:1.0?revision=2016-06-21&module-set-id=42", false, NO_ERR, 0x400000},
        {NC + "yang-library:1.1?revision=2019-01-04&content-id=7", false, NO_ERR, 0x800000},
        {NC + "yang-library:1.1?revision=2019-01-04&other=7", false, NO_ERR, 0x800000},
        {"urn:example:cap:1.0", false, INFO_OPERATION_SKIPPED, 0},
    };
    for (const StdCase &c : cases) {
        // A new list for each row, so the mask holds only what this one call set.
        CapList caps;
        EXPECT_EQ(cap_add_std_string(&caps.list, X(c.uri.c_str()), c.restconf), c.res) << c.uri;
        EXPECT_EQ(caps.list.cap_std, c.mask) << c.uri;
    }
}

// validate:1.1 and confirmed-commit:1.1 hold each other's bit: the bit a URI sets is the one
// the lookups and the printed list read.
TEST(CapStdString, ValidateOneOneIsSetLookedUpAndPrinted) {
    CapList caps;
    ASSERT_EQ(cap_add_std_string(&caps.list, X((NC + "validate:1.1").c_str()), false), NO_ERR);
    EXPECT_EQ(caps.list.cap_std, 0x8000u);
    EXPECT_TRUE(cap_std_set(&caps.list, CAP_STDID_VALIDATE11));
    EXPECT_FALSE(cap_std_set(&caps.list, CAP_STDID_CONF_COMMIT11));
    EXPECT_TRUE(cap_has_capability(&caps.list, X((NC + "validate:1.1").c_str())));
    EXPECT_FALSE(cap_has_capability(&caps.list, X((NC + "confirmed-commit:1.1").c_str())));
    EXPECT_EQ(dumped_stdcaps(&caps.list), "\n   validate:1.1");

    ASSERT_EQ(cap_set_std(&caps.list, CAP_STDID_CONF_COMMIT11), NO_ERR);
    EXPECT_EQ(caps.list.cap_std, 0xC000u);
    // confirmed-commit:1.1 is printed first although it was set second, so the printed order does
    // not follow the order of the calls.
    EXPECT_EQ(dumped_stdcaps(&caps.list), "\n   confirmed-commit:1.1\n   validate:1.1");
}

TEST(CapStdString, ParametersAreKept) {
    tesk_test::AllocBalance balance;
    CapList caps;
    // The parameter may be called protocol or scheme; both end up in the same field, which
    // cap_get_protos reads.
    ASSERT_EQ(cap_add_std_string(&caps.list, X((NC + "url:1.0?protocol=file").c_str()), false), NO_ERR);
    EXPECT_EQ(S(cap_get_protos(&caps.list)), "file");
    {
        // The capture is confined to this block because only the second url capability is expected
        // to report something. The new value replaces the old one, and the allocation balance of
        // the test requires the old string to be freed.
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        ASSERT_EQ(cap_add_std_string(&caps.list, X((NC + "url:1.0?scheme=http,ftp").c_str()), false), NO_ERR);
        EXPECT_TRUE(log.contains("\nGot extra :url capability, overwriting 'file'"));
    }
    EXPECT_EQ(S(cap_get_protos(&caps.list)), "http,ftp");

    const std::string withdef = NC + "with-defaults:1.0?basic-mode=explicit&also-supported=trim,report-all";
    ASSERT_EQ(cap_add_std_string(&caps.list, X(withdef.c_str()), false), NO_ERR);
    EXPECT_EQ(S(caps.list.cap_defstyle), "explicit");
    EXPECT_EQ(S(caps.list.cap_supported), "trim,report-all");

    const std::string yanglib = NC + "yang-library:1.0?revision=2016-06-21&module-set-id=42";
    ASSERT_EQ(cap_add_std_string(&caps.list, X(yanglib.c_str()), false), NO_ERR);
    EXPECT_EQ(S(caps.list.cap_yanglib_revision), "2016-06-21");
    EXPECT_EQ(S(caps.list.cap_yanglib_id), "42");
    // Three bits for four calls: url (0x80) was set twice, with-defaults gives 0x1000 and
    // yang-library:1.0 gives 0x400000.
    EXPECT_EQ(caps.list.cap_std, 0x80u | 0x1000u | 0x400000u);
}

TEST(CapStdString, WithDefaultsBasicForms) {
    struct Case {
        const char *text;
        const char *basic;
        const char *supported;
    };
    // The text is what follows "basic-mode=" in the URI. When the second parameter is not
    // also-supported, the call still succeeds and sets the bit, but neither the basic mode nor the
    // supported list is stored, so a set bit does not guarantee a non-null cap_defstyle.
    const Case cases[] = {
        {"trim", "trim", "<null>"},
        {"explicit&also-supported=trim", "explicit", "trim"},
        {"explicit&other=trim", "<null>", "<null>"},
    };
    for (const Case &c : cases) {
        CapList caps;
        EXPECT_EQ(cap_set_withdef_basic(&caps.list, X(c.text)), NO_ERR) << c.text;
        EXPECT_EQ(caps.list.cap_std, 0x1000u) << c.text;
        EXPECT_EQ(text_or_null(caps.list.cap_defstyle), c.basic) << c.text;
        EXPECT_EQ(text_or_null(caps.list.cap_supported), c.supported) << c.text;
    }
}

TEST(CapStdString, SetStdChecksItsArguments) {
    CapList caps;
    obj_build::InternalErrors errs;
    EXPECT_EQ(cap_set_std(&caps.list, CAP_STDID_LAST_MARKER), ERR_WRONG_VALUE);
    EXPECT_EQ(cap_set_std(nullptr, CAP_STDID_V1), ERR_MISSING_PARAMETER);
    EXPECT_FALSE(cap_std_set(&caps.list, CAP_STDID_LAST_MARKER));
    EXPECT_FALSE(cap_std_set(nullptr, CAP_STDID_V1));
    EXPECT_EQ(cap_add_std_string(&caps.list, nullptr, false), ERR_MISSING_PARAMETER);
    EXPECT_EQ(caps.list.cap_std, 0u);
    // Five bad calls were made but only two are counted as internal errors; the others answer
    // through their return value alone. A different count means that an argument check has moved
    // or changed its kind.
    EXPECT_EQ(errs.count(), 2u);
}

TEST(CapStdString, EveryBitComesFromTheTable) {
    uint32_t seen = 0;
    for (uint32_t id = 0; id < CAP_STDID_LAST_MARKER; ++id) {
        const uint32_t bit = cap_std_bit(static_cast<cap_stdid_t>(id));
        // Clearing the lowest set bit must leave nothing: 0x8000 & 0x7FFF is 0, while a value with
        // two bits such as 0xC000 & 0xBFFF leaves 0x8000. An id whose bit is 0 passes as well.
        EXPECT_EQ(bit & (bit - 1), 0u) << id;
        // seen collects the bits of all earlier ids, so two ids that share a bit are caught at the
        // second one.
        EXPECT_EQ(seen & bit, 0u) << id;
        seen |= bit;
    }
    EXPECT_EQ(cap_std_bit(CAP_STDID_VALIDATE11), 0x8000u);
    EXPECT_EQ(cap_std_bit(CAP_STDID_CONF_COMMIT11), 0x4000u);
    // The marker is one past the last valid id and has no bit, so testing a mask with it can never
    // match.
    EXPECT_EQ(cap_std_bit(CAP_STDID_LAST_MARKER), 0u);
}

// ===================================================================== module capability URIs

TEST(CapModString, SortedRecordsDoNotDependOnArrival) {
    tesk_test::AllocBalance balance;
    std::array<std::string, 3> uris = {"urn:a?module=a&revision=2020-01-01", "urn:a?module=a",
                                       "urn:b?module=b&revision=2019-01-01"};
    // Within one module name, the record without a revision comes before those with one.
    const std::vector<std::string> want = {"a", "a@2020-01-01", "b@2019-01-01"};
    // next_permutation steps through all orders only when it starts from the sorted one; the do
    // loop makes sure that this first order is tried too, which gives 3! = 6 lists.
    std::sort(uris.begin(), uris.end());
    do {
        CapList caps;
        // Silences the warning about a missing revision, which the plain "urn:a?module=a" URI
        // would otherwise log in each round.
        tesk_test::LogCapture quiet(LOG_DEBUG_NONE);
        for (const std::string &uri : uris) {
            ASSERT_EQ(cap_add_modcap_str_sorted(&caps.list, X(uri.c_str())), NO_ERR) << uri;
        }
        EXPECT_EQ(modcap_order(&caps.list), want) << uris[0] << " " << uris[1] << " " << uris[2];
    } while (std::next_permutation(uris.begin(), uris.end()));
}

TEST(CapModString, RevisionsOfOneModuleInOrder) {
    CapList caps;
    for (const char *uri : {"urn:m?module=m&revision=2021-01-01", "urn:m?module=m&revision=2019-01-01",
                            "urn:m?module=m&revision=2020-01-01"}) {
        ASSERT_EQ(cap_add_module_string(&caps.list, X(uri), false), NO_ERR);
    }
    // The records arrive as 2021, 2019, 2020 and end up ascending, so cap_add_module_string sorts
    // without being asked to, unlike cap_add_modcap_str in the next test.
    EXPECT_EQ(modcap_order(&caps.list),
              (std::vector<std::string>{"m@2019-01-01", "m@2020-01-01", "m@2021-01-01"}));
    // The false passed as last argument above becomes cap_implemented; cap_add_modcap_str records
    // 1 instead.
    EXPECT_EQ(cap_first_modcap(&caps.list)->cap_implemented, 0u);
}

TEST(CapModString, UnsortedKeepsArrival) {
    CapList caps;
    ASSERT_EQ(cap_add_modcap_str(&caps.list, X("urn:b?module=b")), NO_ERR);
    ASSERT_EQ(cap_add_modcap_str(&caps.list, X("urn:a?module=a")), NO_ERR);
    EXPECT_EQ(modcap_order(&caps.list), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(cap_first_modcap(&caps.list)->cap_implemented, 1u);
    // Without a module parameter the URI is not taken as a module capability: the call is skipped
    // rather than failed, and the order checked at the end shows that no record was left behind.
    EXPECT_EQ(cap_add_modcap_str(&caps.list, X("urn:c?revision=2020-01-01")), INFO_OPERATION_SKIPPED);
    EXPECT_EQ(cap_add_module_string(&caps.list, X("urn:c"), true), INFO_OPERATION_SKIPPED);
    EXPECT_EQ(cap_add_module_string(&caps.list, X(""), true), INFO_OPERATION_SKIPPED);
    EXPECT_EQ(cap_add_module_string(&caps.list, X("urn:c?revision=1"), true), INFO_OPERATION_SKIPPED);
    EXPECT_EQ(modcap_order(&caps.list), (std::vector<std::string>{"b", "a"}));
}

TEST(CapModString, ParametersIntoTheRecord) {
    tesk_test::AllocBalance balance;
    CapList caps;
    const char *uri = "urn:x:m?module=m&revision=2020-01-01&features=f1,f2&deviations=d1";
    ASSERT_EQ(cap_add_modcap_str(&caps.list, X(uri)), NO_ERR);
    cap_rec_t *cap = cap_find_modcap(&caps.list, X("m"));
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->cap_subject, CAP_SUBJTYP_DM);
    EXPECT_EQ(S(cap->cap_uri), uri);
    // The split hands out pointers that the test does not free. As the allocation balance must
    // still come out even, they belong to the record and are good only as long as it is.
    const xmlChar *mod = nullptr;
    const xmlChar *rev = nullptr;
    const xmlChar *base = nullptr;
    cap_split_modcap(cap, &mod, &rev, &base);
    EXPECT_EQ(S(mod), "m");
    EXPECT_EQ(S(rev), "2020-01-01");
    // The base URI is the part before the '?', stored without the parameters, while cap_uri keeps
    // the whole text.
    EXPECT_EQ(S(base), "urn:x:m");
    EXPECT_EQ(qmx_list_cnt(&cap->cap_feature_list), 2u);
    EXPECT_TRUE(qmx_string_in_list(X("f2"), &cap->cap_feature_list));
    EXPECT_TRUE(qmx_string_in_list(X("d1"), &cap->cap_deviation_list));
    EXPECT_EQ(cap_find_modcap(&caps.list, X("n")), nullptr);
}

TEST(CapModString, OddParametersAreReported) {
    struct Case {
        std::string uri;
        std::string module;  // of the record made
        std::string logged;
    };
    // The first three URIs carry a revision so that the odd parameter is what gets reported, not a
    // missing revision. A duplicate does not overwrite: with module=m&module=n the record keeps m.
    const Case cases[] = {
        {"urn:m?module=m&module=n&revision=1", "m",
         "\nWarning: skipping duplicate 'module' parameter in capability URI "
         "'urn:m?module=m&module=n&revision=1'"},
        {"urn:m?module=m&color=red&revision=1", "m",
         "\nWarning: skipping unknown parameter 'color=red' in capability URI "
         "'urn:m?module=m&color=red&revision=1'"},
        {"urn:m?module=m&junk&revision=1", "m",
         "\nWarning: skipping invalid parameter syntax (invalid value) in capability URI "
         "'urn:m?module=m&junk&revision=1'"},
        {"urn:m?module=m", "m",
         "\nWarning: 'revision' parameter missing from capability URI 'urn:m?module=m'"},
        {"urn:m?revision=1", "<null>",
         "\nWarning: 'module' parameter missing from possible capability URI 'urn:m?revision=1'"},
    };
    for (const Case &c : cases) {
        CapList caps;
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        // Called one level below cap_add_modcap_str, which skips a URI that has no module
        // parameter. Here "urn:m?revision=1" still yields a record, with a null cap_mod and a
        // warning, so code that reads such records must allow for the null.
        ASSERT_EQ(do_add_module_string(&caps.list, X(c.uri.c_str()), true, true), NO_ERR) << c.uri;
        // Read straight from the queue, so that the check does not depend on what the module
        // walker makes of a record without a name.
        auto *cap = dlq_firstRec<cap_rec_t>(&caps.list.capQ);
        ASSERT_NE(cap, nullptr);
        EXPECT_EQ(text_or_null(cap->cap_mod), c.module) << c.uri;
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

TEST(CapModString, AllocationFailureLeavesNothing) {
    tesk_test::AllocBalance balance;
    CapList caps;
    const uint32_t runs = tesk_test::sweep_refusals(40, "module string", [&] {
        const status_t res = do_add_module_string(
            &caps.list, X("urn:x?module=x&revision=1&features=a,b&deviations=c"), true, true);
        // A successful run leaves its record in the list, and cleaning it keeps the allocation
        // counts even. A refused run is not cleaned here, so a half-built record that it left
        // queued would be seen by the check for an empty queue below.
        if (res == NO_ERR) {
            cap_clean_caplist(&caps.list);
        }
        return res;
    });
    // A sweep that was over after a run or two would have refused almost nothing, so a minimum
    // number of runs is demanded as proof that several allocations were reached.
    EXPECT_GT(runs, 4u);
    EXPECT_TRUE(dlq_isEmpty(&caps.list.capQ));
}

// A peer may announce tens of thousands of modules: sorted inserts and look-ups by name go
// through the index, so the order servers use (ascending), where each record goes last, costs
// no walk of the list.
TEST(CapModString, ManyModulesInAscendingOrder) {
    tesk_test::AllocBalance balance;
    constexpr int count = 40000;
    CapList caps;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        char uri[64];
        // The zero padding makes text order equal to number order: m00002 sorts before m00010,
        // whereas m2 would sort after m10. Five digits are enough for the largest index, 39999.
        std::snprintf(uri, sizeof(uri), "urn:m%05d?module=m%05d&revision=2020-01-01", i, i);
        ASSERT_EQ(cap_add_modcap_str_sorted(&caps.list, X(uri)), NO_ERR);
    }
    // Looks up a sample of 41 names spread over the whole range, from 0 to 39880, the first record
    // included.
    for (int i = 0; i < count; i += 997) {
        char name[16];
        std::snprintf(name, sizeof(name), "m%05d", i);
        const cap_rec_t *cap = cap_find_modcap(&caps.list, X(name));
        ASSERT_NE(cap, nullptr) << name;
        EXPECT_EQ(S(cap->cap_mod), name);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The limit is wide on purpose: it is there to catch growth with the square of the count,
    // about 800 million steps for 40000 records, not to measure speed.
    EXPECT_LT(seconds, 10.0) << "one walk of the list per insert would take minutes here";
    const std::vector<std::string> order = modcap_order(&caps.list);
    ASSERT_EQ(order.size(), static_cast<size_t>(count));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

// The index must answer as a walk of the list does, through sorted and unsorted adds,
// duplicates and removals: a model list applies the ordering rule by walking.
TEST(CapModString, IndexAnswersAsTheWalk) {
    tesk_test::AllocBalance balance;
    struct Rec {
        std::string mod;
        std::string rev;  // empty: none
    };
    // True when the new record n belongs in front of the record c. A new record without a revision
    // goes before the first one of its name, even one that has no revision either. One with a
    // revision goes only before a strictly later revision, so a second b@2019-01-01 lands behind
    // the first and equal records keep their order of arrival.
    const auto before = [](const Rec &n, const Rec &c) {
        if (c.mod != n.mod) {
            return c.mod > n.mod;
        }
        return n.rev.empty() || (!c.rev.empty() && c.rev > n.rev);
    };
    const char *names[] = {"a", "b", "c", "d"};
    const char *revs[] = {"", "2019-01-01", "2020-01-01"};
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        CapList caps;
        std::vector<Rec> model;
        uint32_t state = seed;
        // A small generator of its own makes each seed replay the same steps, so the seed and step
        // in a failure message are enough to reproduce it. The upper bits are used because the low
        // bits of such a generator repeat after short cycles.
        const auto next = [&state](uint32_t n) {
            state = state * 1103515245u + 12345u;
            return (state >> 16) % n;
        };
        const bool mixed = seed % 4 == 0;  // some lists also get unsorted appends
        for (int step = 0; step < 60; ++step) {
            // Braces evaluate from left to right, so the name is drawn before the revision on
            // every compiler and the sequence for a seed stays the same.
            const Rec rec{names[next(4)], revs[next(3)]};
            // 0 removes, 1 and 2 add in sorted place, 3 appends unsorted. next(3) yields 0 to 2,
            // so only the mixed lists ever append.
            const uint32_t op = next(mixed ? 4 : 3);
            std::string uri = "urn:" + rec.mod + "?module=" + rec.mod;
            uri += rec.rev.empty() ? "" : "&revision=" + rec.rev;
            tesk_test::LogCapture quiet(LOG_DEBUG_NONE);
            if (op == 0) {
                // Just enough of a module for the removal: a name and a version, with the rest
                // zeroed. Both strings are borrowed from rec, so this object must not be cleaned
                // or outlive the step.
                qmx_module_t mod{};
                mod.name = const_cast<xmlChar *>(X(rec.mod.c_str()));
                mod.version = rec.rev.empty() ? nullptr : const_cast<xmlChar *>(X(rec.rev.c_str()));
                cap_remove_mod(&caps.list, &mod);
                // Only the first record with the same name and revision goes, so of two equal
                // records one stays. A removal that finds nothing must leave the list as it was.
                const auto at = std::find_if(model.begin(), model.end(), [&](const Rec &r) {
                    return r.mod == rec.mod && r.rev == rec.rev;
                });
                if (at != model.end()) {
                    model.erase(at);
                }
            } else if (op == 3) {
                ASSERT_EQ(cap_add_modcap_str(&caps.list, X(uri.c_str())), NO_ERR);
                model.push_back(rec);
            } else {
                ASSERT_EQ(cap_add_modcap_str_sorted(&caps.list, X(uri.c_str())), NO_ERR);
                // When no record belongs after the new one, find_if returns end() and the insert
                // becomes an append. In a mixed list the records are not in order, so the rule is
                // applied as a walk from the front; a binary search would give another place.
                const auto at =
                    std::find_if(model.begin(), model.end(), [&](const Rec &r) { return before(rec, r); });
                model.insert(at, rec);
            }
            std::vector<std::string> want;
            for (const Rec &r : model) {
                want.push_back(r.mod + (r.rev.empty() ? "" : "@" + r.rev));
            }
            // Compared after each step, so a failure names the very operation that broke the
            // order. The assertion also protects the walk further down, which relies on the list
            // matching the model.
            ASSERT_EQ(modcap_order(&caps.list), want) << "seed " << seed << " step " << step;
            for (const char *name : names) {
                const auto at =
                    std::find_if(model.begin(), model.end(), [&](const Rec &r) { return r.mod == name; });
                const cap_rec_t *found = cap_find_modcap(&caps.list, X(name));
                ASSERT_EQ(found != nullptr, at != model.end()) << name;
                if (found) {
                    EXPECT_EQ(text_or_null(found->cap_revision), at->rev.empty() ? "<null>" : at->rev);
                    // the first record of the name in list order, not merely one of them
                    const cap_rec_t *first = cap_first_modcap(&caps.list);
                    // Needs no check for the end of the list: the name was found in the model, and
                    // the list has just been shown to hold the same records.
                    while (S(first->cap_mod) != name) {
                        first = cap_next_modcap(first);
                    }
                    // Compares addresses, since duplicates with the same name and revision cannot
                    // be told apart by their text.
                    EXPECT_EQ(found, first) << "seed " << seed << " step " << step << " " << name;
                }
            }
        }
    }
}

// ===================================================================== lookups

// A record answers for its whole URI or for the URI before its parameters; a URI that only
// begins a longer capability name does not find it.
TEST(CapLookup, HasCapabilityWholeNamesOnly) {
    CapList caps;
    ASSERT_EQ(cap_add_modcap_str(&caps.list, X("urn:x:foobar?module=foobar&revision=2020-01-01")), NO_ERR);
    ASSERT_EQ(cap_add_ent(&caps.list, X("urn:y:bar")), NO_ERR);
    ASSERT_EQ(cap_set_std(&caps.list, CAP_STDID_CANDIDATE), NO_ERR);
    // The lookup covers all three kinds of entry: the module record answers with and without its
    // parameters but not with extra ones, the enterprise record only as a whole, and a standard
    // URI only if its bit is set. The base:1.0 URI is well known but was never added, so it is not
    // found.
    const std::pair<std::string, bool> cases[] = {
        {"urn:x:foo", false},
        {"urn:x:foob", false},
        {"urn:x:foobar", true},
        {"urn:x:foobar?module=foobar&revision=2020-01-01", true},
        {"urn:x:foobar?module=foobar&revision=2020-01-01&x=1", false},
        {"urn:y:bar", true},
        {"urn:y:ba", false},
        {"urn:y:barn", false},
        {NC + "candidate:1.0", true},
        {NC + "startup:1.0", false},
        {"urn:ietf:params:xml:ns:netconf:base:1.0", false},
        {"", false},
    };
    for (const auto &[uri, found] : cases) {
        EXPECT_EQ(cap_has_capability(&caps.list, X(uri.c_str())), found) << uri;
    }
    // The prefix search is the looser one: "urn:x:foo" finds the foobar record here, although
    // cap_has_capability refuses the same text above.
    EXPECT_EQ(cap_find_cap_prefix(&caps.list, X("urn:x:foo")), cap_first_modcap(&caps.list));
    EXPECT_EQ(cap_find_cap_prefix(&caps.list, X("urn:z")), nullptr);
}

TEST(CapLookup, EnterpriseRecordsAreNotModuleRecords) {
    CapList caps;
    ASSERT_EQ(cap_add_ent(&caps.list, X("urn:e:one")), NO_ERR);
    ASSERT_EQ(cap_add_modcap_str(&caps.list, X("urn:m?module=m")), NO_ERR);
    // The module record now stands between two enterprise records, so each walk has to step over
    // entries of the other kind and carry on behind them.
    ASSERT_EQ(cap_add_ent(&caps.list, X("urn:e:two")), NO_ERR);
    EXPECT_EQ(modcap_order(&caps.list), (std::vector<std::string>{"m"}));
    const std::string ent =
        tesk_test::written_text([&](FILE *fp) { cap_dump_entcaps(&caps.list, LOG_DEBUG_INFO, fp); });
    EXPECT_EQ(ent, "\n   urn:e:one\n   urn:e:two");
    CapList none;
    EXPECT_EQ(tesk_test::written_text([&](FILE *fp) { cap_dump_entcaps(&none.list, LOG_DEBUG_INFO, fp); }),
              "\n   None");
    EXPECT_EQ(tesk_test::written_text([&](FILE *fp) { cap_dump_modcaps(&none.list, LOG_DEBUG_INFO, fp); }),
              "\n   None");
}

// ===================================================================== library and datastore ids

class CapIds : public ::testing::Test {
protected:
    void SetUp() override {
        // The module-set id is global to the process and the tests below overwrite it, so it is
        // saved first and put back at the end. TearDown undoes the other steps in reverse order.
        saved_modset_ = qmx_get_modset_id();
        config_ = std::make_unique<config_module::Loaded>();
        ASSERT_EQ(config_->res(), NO_ERR);
        cfg_init();
    }
    void TearDown() override {
        cfg_cleanup();
        config_.reset();
        qmx_set_modset_id(saved_modset_);
    }
    cfg_template_t *install_running(uint64_t txid) {
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so cannot be
        // used in a function that returns a pointer. The result stays with the datastore code, and
        // the tests do not free it.
        EXPECT_EQ(new_template(CFG_RUNNING_ID), NO_ERR);
        cfg_template_t *running = cfg_get_datastore(CFG_RUNNING_ID);
        running->last_txid = txid;
        return running;
    }
    // Declared first, so it is built before the other members and destroyed after them; what they
    // allocate and free falls within its span.
    tesk_test::AllocBalance balance_;
    std::unique_ptr<config_module::Loaded> config_;
    uint32_t saved_modset_ = 0;
};

TEST_F(CapIds, YangLibraryTakesTheModuleSetId) {
    CapList caps;
    qmx_set_modset_id(17);
    ASSERT_EQ(cap_add_yanglib(&caps.list, CAP_YANGLIB_1_1), NO_ERR);
    EXPECT_EQ(caps.list.cap_std, 0x800000u);
    EXPECT_EQ(S(caps.list.cap_yanglib_id), "17");
    // Above 2147483647 on purpose: printed as a signed 32-bit number the id would come out as
    // -294967296.
    qmx_set_modset_id(4000000000u);
    ASSERT_EQ(cap_add_yanglib(&caps.list, CAP_YANGLIB_1_0), NO_ERR);
    // Both library bits are now set, 0x800000 | 0x400000, but there is only one id field and it
    // holds the value of the last call.
    EXPECT_EQ(caps.list.cap_std, 0xC00000u);
    EXPECT_EQ(S(caps.list.cap_yanglib_id), "4000000000");
    EXPECT_EQ(cap_add_yanglib(&caps.list, 3), ERR_INVALID_VALUE);
}

TEST_F(CapIds, ConfigIdFollowsRunningsTransactionId) {
    CapList caps;
    // No running datastore has been installed yet, so there is no transaction id to announce; the
    // call fails and must not leave an empty record behind.
    EXPECT_EQ(cap_add_config_id(&caps.list), ERR_OPERATION_FAILED);
    EXPECT_TRUE(dlq_isEmpty(&caps.list.capQ));
    cfg_template_t *running = install_running(0x123456789ABull);
    ASSERT_EQ(cap_add_config_id(&caps.list), NO_ERR);
    // The largest 64-bit value, with 20 digits, is the longest id text there can be.
    running->last_txid = UINT64_MAX;
    ASSERT_EQ(cap_add_config_id(&caps.list), NO_ERR);
    // The second call replaced the record of the first, so a list announces at most one config id
    // however often it is refreshed.
    ASSERT_EQ(dlq_count(&caps.list.capQ), 1u);
    auto *cap = dlq_firstRec<cap_rec_t>(&caps.list.capQ);
    EXPECT_EQ(cap->cap_subject, CAP_SUBJTYP_CONFIG_ID);
    EXPECT_EQ(S(cap->cap_uri), "urn:teskworks:params:xml:ns:netconf:config-id?id=18446744073709551615");
    EXPECT_TRUE(cap_has_capability(&caps.list, X("urn:teskworks:params:xml:ns:netconf:config-id")));
    EXPECT_EQ(tesk_test::written_text([&](FILE *fp) { cap_dump_entcaps(&caps.list, LOG_DEBUG_INFO, fp); }),
              "\n   urn:teskworks:params:xml:ns:netconf:config-id?id=18446744073709551615");

    // A failing update takes the record out rather than leave the old id announced.
    qmx_mem_fail_after(0);
    // With an allowance of 0 the first counted allocation is already refused, so the update cannot
    // build its new text.
    EXPECT_EQ(cap_add_config_id(&caps.list), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    EXPECT_TRUE(dlq_isEmpty(&caps.list.capQ));
}

TEST_F(CapIds, TransactionIdText) {
    cfg_template_t *running = install_running(0);
    // Exactly enough for the largest id: 20 digits and the NUL. With a size of 20, as tried below,
    // the digits alone would fit but not the terminator.
    xmlChar buf[21];
    running->last_txid = UINT64_MAX;
    EXPECT_EQ(cfg_get_txid_string(running, buf, sizeof(buf)), NO_ERR);
    EXPECT_EQ(S(buf), "18446744073709551615");
    EXPECT_EQ(cfg_get_txid_string(running, buf, 20), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    // Two bytes hold one digit and the NUL, so 7 fits and 17 does not.
    EXPECT_EQ(cfg_txid_to_string(7, buf, 2), NO_ERR);
    EXPECT_EQ(S(buf), "7");
    EXPECT_EQ(cfg_txid_to_string(17, buf, 2), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    // Created only at this point, so that the count at the end covers the two calls with bad
    // arguments and nothing before them.
    obj_build::InternalErrors errs;
    EXPECT_EQ(cfg_txid_to_string(7, buf, 0), ERR_MISSING_PARAMETER);
    EXPECT_EQ(cfg_get_txid_string(nullptr, buf, sizeof(buf)), ERR_MISSING_PARAMETER);
    EXPECT_EQ(cfg_get_last_txid(running), UINT64_MAX);
    EXPECT_EQ(errs.count(), 2u);
}

// ===================================================================== value nodes

class CapValues : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tesk_test::start_registries(), NO_ERR);
        ASSERT_EQ(typ_load_basetypes(), NO_ERR);
        obj_build::set_generic_stand_ins(generics_);
        cfg_init();
        parent_ = xml_val_new_struct(X("capabilities"), xmlns_nc_id());
        ASSERT_NE(parent_, nullptr);
    }
    void TearDown() override {
        // A failed ASSERT may leave a test while refusals are still switched on; without this they
        // would reach into the tests that follow.
        qmx_mem_fail_off();
        val_free_value(parent_);
        cfg_cleanup();
        obj_build::clear_generic_stand_ins();
        typ_unload_basetypes();
        tesk_test::stop_registries();
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (val_value_t *child = val_get_first_child(parent_); child; child = val_get_next_child(child)) {
            // Each child is checked on the way, so any test that compares texts also proves that
            // the nodes have the right name and namespace.
            EXPECT_EQ(S(child->name), "capability");
            EXPECT_EQ(child->nsid, xmlns_nc_id());
            out.push_back(S(child->v.str));
        }
        return out;
    }
    // Returns null for an empty parent. New values are appended, so after a successful add this is
    // the node that was just made.
    val_value_t *last() const {
        val_value_t *found = nullptr;
        for (val_value_t *child = val_get_first_child(parent_); child; child = val_get_next_child(child)) {
            found = child;
        }
        return found;
    }
    tesk_test::AllocBalance balance_;
    obj_build::Schema generics_;
    val_value_t *parent_ = nullptr;
};

TEST_F(CapValues, StandardUrlAndEnterpriseValues) {
    ASSERT_EQ(cap_add_stdval(parent_, CAP_STDID_V1, false), NO_ERR);
    ASSERT_EQ(cap_add_stdval(parent_, CAP_STDID_V11, false), NO_ERR);
    ASSERT_EQ(cap_add_stdval(parent_, CAP_STDID_VALIDATE11, false), NO_ERR);
    ASSERT_EQ(cap_add_stdval(parent_, CAP_STDID_DEPTH, true), NO_ERR);
    ASSERT_EQ(cap_add_urlval(parent_, X("file"), false), NO_ERR);
    ASSERT_EQ(cap_add_restdefval(parent_, X("trim")), NO_ERR);
    ASSERT_EQ(cap_add_entval(parent_, X("urn:e:x")), NO_ERR);
    // The bad id is reported as a missing parameter here, not as ERR_WRONG_VALUE as in
    // cap_set_std. It adds no node: the list below has seven entries for seven good calls.
    EXPECT_EQ(cap_add_stdval(parent_, CAP_STDID_LAST_MARKER, false), ERR_MISSING_PARAMETER);
    EXPECT_EQ(texts(), (std::vector<std::string>{"urn:ietf:params:netconf:base:1.0",
                                                 "urn:ietf:params:netconf:base:1.1", NC + "validate:1.1",
                                                 RC + "depth:1.0", NC + "url:1.0?scheme=file",
                                                 RC + "defaults:1.0?basic-mode=trim", "urn:e:x"}));
    EXPECT_EQ(S(val_get_first_child(parent_)->v.str), "urn:ietf:params:netconf:base:1.0");
    EXPECT_EQ(cap_find_capval_prefix(parent_, X("urn:e:")), last());
    // The fourth child is the depth URI. The defaults URI further on has the same prefix, so this
    // also shows that the first match in list order wins.
    EXPECT_EQ(cap_find_capval_prefix(parent_, X("urn:ietf:params:restconf:")),
              val_get_next_child(val_get_next_child(val_get_next_child(val_get_first_child(parent_)))));
    EXPECT_EQ(cap_find_capval_prefix(parent_, X("urn:none")), nullptr);
}

TEST_F(CapValues, WithDefaultsAlsoSupportedOrder) {
    struct Case {
        const char *basic;
        uint32_t flags;
        std::string uri;  // empty: refused as an internal error
    };
    const std::string pre = NC + "with-defaults:1.0?basic-mode=";
    // The basic mode is left out of also-supported even when its own flag is set, and when nothing
    // else remains the whole parameter is dropped. The order of the names depends on the basic
    // mode, not on the order of the flags: trim comes before explicit under report-all, and
    // report-all comes last under trim. report-all-tagged is valid as a flag but refused as a
    // basic mode.
    const Case cases[] = {
        {"report-all", CAP_WITHDEF_EXPLICIT | CAP_WITHDEF_TRIM | CAP_WITHDEF_REPORT_ALL_TAGGED,
         pre + "report-all&also-supported=trim,explicit,report-all-tagged"},
        {"trim", CAP_WITHDEF_REPORT_ALL | CAP_WITHDEF_EXPLICIT | CAP_WITHDEF_TRIM,
         pre + "trim&also-supported=explicit,report-all"},
        {"explicit", CAP_WITHDEF_REPORT_ALL | CAP_WITHDEF_EXPLICIT | CAP_WITHDEF_TRIM,
         pre + "explicit&also-supported=trim,report-all"},
        {"explicit", CAP_WITHDEF_EXPLICIT, pre + "explicit"},
        {"report-all-tagged", 0, ""},
        {"sometimes", 0, ""},
    };
    for (const Case &c : cases) {
        const status_t res = cap_add_withdefval(parent_, X(c.basic), c.flags, false);
        if (c.uri.empty()) {
            EXPECT_EQ(res, ERR_INT_INVALID_VALUE) << c.basic;
            continue;
        }
        ASSERT_EQ(res, NO_ERR) << c.basic;
        EXPECT_EQ(S(last()->v.str), c.uri);
    }
}

TEST_F(CapValues, IdsValueIsRewrittenInPlace) {
    // The running datastore's record below needs its root module.
    config_module::Loaded config(false);
    ASSERT_EQ(config.res(), NO_ERR);
    const uint32_t saved = qmx_get_modset_id();
    qmx_set_modset_id(5);
    ASSERT_EQ(cap_add_entval(parent_, X("urn:e:first")), NO_ERR);
    ASSERT_EQ(cap_add_ids_val(parent_, true, CAP_YANGLIB_1_1), NO_ERR);
    qmx_set_modset_id(6);
    // Same version, new id: the existing node changes from 5 to 6 and keeps its place, where a
    // plain add would leave the stale id announced next to the new one.
    ASSERT_EQ(cap_add_ids_val(parent_, true, CAP_YANGLIB_1_1), NO_ERR);
    // The 1.0 form gets a node of its own, because the two library versions count as separate
    // capabilities.
    ASSERT_EQ(cap_add_ids_val(parent_, true, CAP_YANGLIB_1_0), NO_ERR);
    EXPECT_EQ(cap_add_ids_val(parent_, true, 9), ERR_INVALID_VALUE);
    // With false the config id is written instead of the library id; no running datastore exists
    // yet, so this fails and adds nothing.
    EXPECT_EQ(cap_add_ids_val(parent_, false, 0), ERR_OPERATION_FAILED);
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "urn:e:first", NC + "yang-library:1.1?revision=2019-01-04&content-id=6",
                           NC + "yang-library:1.0?revision=2016-06-21&module-set-id=6"}));

    ASSERT_EQ(new_template(CFG_RUNNING_ID), NO_ERR);
    cfg_template_t *running = cfg_get_datastore(CFG_RUNNING_ID);
    running->last_txid = 99;
    ASSERT_EQ(cap_add_ids_val(parent_, false, 0), NO_ERR);
    EXPECT_EQ(texts().back(), "urn:teskworks:params:xml:ns:netconf:config-id?id=99");
    // The new id cannot be stored: the stale one is taken out.
    running->last_txid = 123456789012345678ull;
    qmx_mem_fail_after(0);
    EXPECT_EQ(cap_add_ids_val(parent_, false, 0), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    // Back to the enterprise value and the two library values; the failure took out the config-id
    // node and touched no other.
    EXPECT_EQ(texts().size(), 3u);
    EXPECT_EQ(cap_find_capval_prefix(parent_, X("urn:teskworks:")), nullptr);
    qmx_set_modset_id(saved);
}

// ===================================================================== modules

// Modules compiled from text, with the generic objects that capability values hang on.
class CapModules : public yang_module_fixture::ModuleText {
protected:
    void SetUp() override {
        ModuleText::SetUp();
        obj_build::set_generic_stand_ins(generics_);
    }
    void TearDown() override {
        obj_build::clear_generic_stand_ins();
        ModuleText::TearDown();
    }
    obj_build::Schema generics_;
};

struct ValDeleter {
    // Lets a test own a value tree through a unique_ptr, so that the tree is freed even when a
    // failed ASSERT returns early.
    void operator()(val_value_t *val) const { val_free_value(val); }
};
using ValPtr = std::unique_ptr<val_value_t, ValDeleter>;

TEST_F(CapModules, ModuleUriRecordValueAndDump) {
    const std::string body =
        "  feature f1;\n  feature f2;\n  feature f3;\n  container top { leaf x { type string; } }";
    yang_module_fixture::Loaded m = load("capm", module("capm", body));
    ASSERT_NE(m.mod, nullptr) << m.log;
    ASSERT_EQ(qmx_feature_enabled_str(X("capm"), nullptr, X("f2")), true);
    qmx_feature_t *f2 = qmx_find_feature(m.mod, X("f2"));
    ASSERT_NE(f2, nullptr);
    qmx_feature_t *f3 = qmx_find_feature(m.mod, X("f3"));
    ASSERT_NE(f3, nullptr);

    xmlChar *uri = cap_make_moduri(m.mod);
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(S(uri), "urn:t:capm?module=capm&revision=2020-01-01&features=f1,f2,f3");
    // The URI is newly allocated for the caller, who must release it with qmx_mem_free.
    qmx_mem_free(uri);

    m.mod->supported = false;
    uri = cap_make_moduri(m.mod);
    EXPECT_EQ(S(uri), "urn:t:capm?module=capm&revision=2020-01-01")
        << "no features announced when not implemented";
    qmx_mem_free(uri);
    // Must be set again before the record is made below; with the flag off the URI would carry no
    // features and the count of 3 would fail.
    m.mod->supported = true;

    CapList caps;
    ASSERT_EQ(cap_add_mod(&caps.list, m.mod), NO_ERR);
    cap_rec_t *cap = cap_find_modcap(&caps.list, X("capm"));
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(qmx_list_cnt(&cap->cap_feature_list), 3u);
    EXPECT_EQ(S(cap->cap_baseuri), "urn:t:capm");

    cap->cap_implemented = 0;
    // Carries the flag from the records over to the loaded modules: with cap_implemented at 0, the
    // module found for capm loses its supported mark.
    cap_fix_modcaps_modules(&caps.list);
    EXPECT_FALSE(m.mod->supported);
    const std::string dumped =
        tesk_test::written_text([&](FILE *fp) { cap_dump_modcaps(&caps.list, LOG_DEBUG_INFO, fp); });
    // The features are still listed because the record keeps the list it was built with; clearing
    // cap_implemented does not touch it. The blank after each feature name is part of the expected
    // text.
    EXPECT_EQ(dumped, "\n   capm@2020-01-01 (I)\n      Features: \n         f1 \n         f2 \n         f3 ");

    tesk_test::LogCapture log(LOG_DEBUG_DEBUG2);
    cap_remove_mod(&caps.list, m.mod);
    EXPECT_EQ(cap_first_modcap(&caps.list), nullptr);
    EXPECT_TRUE(log.contains("\ncap: remove cap_rec_t for module 'capm' revision '2020-01-01'"));
    // Removing a module that has no record changes nothing and is only logged, so callers need not
    // look it up first.
    cap_remove_mod(&caps.list, m.mod);
    EXPECT_TRUE(
        log.contains("\ncap: cannot remove cap_rec_t for module 'capm' revision '2020-01-01', not found"));
    // cap_fix_modcaps_modules changed the module itself and not just the list, so its flag is put
    // back.
    m.mod->supported = true;
}

// A base URI that is the namespace of another loaded module is reported; the record keeps
// what the URI says.
TEST_F(CapModules, BaseUriOfAnotherModuleIsReported) {
    yang_module_fixture::Loaded m = load("capn", module("capn", "  leaf x { type string; }"));
    ASSERT_NE(m.mod, nullptr) << m.log;
    CapList caps;
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(cap_add_modcap_str(&caps.list, X("urn:t:capn?module=other&revision=2020-01-01")), NO_ERR);
    EXPECT_TRUE(log.contains("\nWarning: capability base URI mismatch, got 'other' not 'capn''"))
        << log.text();
    // Drops the warning of the first call; otherwise the check for its absence below would find
    // the old text.
    log.clear();
    ASSERT_EQ(cap_add_modcap_str(&caps.list, X("urn:t:capn?module=capn&revision=2020-01-01")), NO_ERR);
    EXPECT_FALSE(log.contains("mismatch")) << log.text();
    // The mismatch is only a warning: the record named other is kept beside the correct one, in
    // order of arrival.
    EXPECT_EQ(modcap_order(&caps.list), (std::vector<std::string>{"other@2020-01-01", "capn@2020-01-01"}));
}

TEST_F(CapModules, ModuleValuesAddAndRemove) {
    yang_module_fixture::Loaded m = load("capv", module("capv", "  feature f;\n  leaf x { type string; }"));
    ASSERT_NE(m.mod, nullptr) << m.log;
    ValPtr holder(xml_val_new_struct(X("capabilities"), xmlns_nc_id()));
    val_value_t *parent = holder.get();
    ASSERT_NE(parent, nullptr);
    ASSERT_EQ(cap_add_modval(parent, m.mod), NO_ERR);
    // Takes only the features from the module passed in: f comes from capv, while the URI, name
    // and revision in the result are those of ietf-netconf.
    ASSERT_EQ(cap_add_netconf_modval(parent, m.mod), NO_ERR);
    val_value_t *first = val_get_first_child(parent);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(S(first->v.str), "urn:t:capv?module=capv&revision=2020-01-01&features=f");
    val_value_t *second = val_get_next_child(first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(S(second->v.str),
              "urn:ietf:params:xml:ns:netconf:base:1.0?module=ietf-netconf&revision=2011-06-01&features=f");
    // Removal picks out the node for capv's own URI, so the ietf-netconf node stays although it
    // was made from the same module.
    EXPECT_EQ(cap_remove_modval(parent, m.mod), NO_ERR);
    EXPECT_EQ(val_get_first_child(parent), second);
    EXPECT_EQ(val_get_next_child(second), nullptr);
    // With the node already gone the call still succeeds, so removing twice is not an error.
    EXPECT_EQ(cap_remove_modval(parent, m.mod), NO_ERR);
}

}  // namespace
