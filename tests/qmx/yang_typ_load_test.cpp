// Types of real modules loaded through the module parser: the IETF type modules' typedefs
// (patterns in XML Schema syntax, ranges, unions) validate texts as RFC 6991 describes them,
// a module whose typedef default is wrong does not load, and a leafref typedef whose path
// names nothing yet loads (its path is bound once the XPath engine resolves it).

#include <gtest/gtest.h>

#include <string>

#include "log.h"
#include "qmx_feature.h"
#include "qmx_lookup.h"
#include "qmxmod.h"
#include "qmxmod_fixture.h"
#include "qmxmod_load.h"
#include "typ.h"
#include "typ_enum.h"
#include "val_simval.h"
#include "yang_pcb.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::X;

// Writes small modules to disk or uses the IETF fixtures, loads them by name through the real
// module loader, and inspects the resulting types. The module search path must be in place before
// the loader starts, so setup order matters. Tests then find a typedef in the loaded module and
// check texts against it, or look at how its default, leafref path or enum conditions were
// recorded.
class TypeLoadTest : public qmxmod_test::ModFiles {
protected:
    void SetUp() override {
        ModFiles::SetUp();
        yang_set_parse_entry(nullptr);
        // Without the variable the fixture path is relative to the working directory, so the tests
        // then have to run from the source root.
        const char *src = getenv("TESK_SOURCE_DIR");
        set_env("DARAREZ_MODPATH",
                p("mods") + ":" + std::string(src ? src : ".") + "/tests/fixtures/yang/ietf");
        // The tests write their modules here, and the directory comes first in the search path,
        // ahead of the IETF fixtures.
        std::filesystem::create_directories(root_ / "mods");
        start();
    }
    status_t load(const char *name, qmx_module_t **mod) {
        return qmxmod_load_module(X(name), nullptr, nullptr, mod);
    }
};

TEST_F(TypeLoadTest, IetfTypedefsValidateTexts) {
    qmx_module_t *inet = nullptr;
    qmx_module_t *yang = nullptr;
    LogCapture log(LOG_DEBUG_WARN);
    ASSERT_EQ(load("ietf-inet-types", &inet), NO_ERR) << log.text();
    ASSERT_EQ(load("ietf-yang-types", &yang), NO_ERR) << log.text();
    // The rows copy the two module pointers, so the table must be built after both loads. Range
    // rows sit on the limits, such as 65535 and 65536. The status tells which rule refused a text:
    // a pattern, a range or an enum set. The union ip-address reports the general
    // ERR_INVALID_VALUE for "1.2.3", since no member type accepts it.
    struct Case {
        qmx_module_t *mod;
        const char *typ;
        const char *text;
        status_t res;
    } cases[] = {
        {inet, "ipv4-address", "192.168.0.1", NO_ERR},
        {inet, "ipv4-address", "10.0.0.1%eth0", NO_ERR},
        {inet, "ipv4-address", "300.1.1.1", ERR_PATTERN_MATCH_FAILED},
        {inet, "ipv6-address", "2001:db8::1", NO_ERR},
        {inet, "ipv6-address", "2001:db8:::1", ERR_PATTERN_MATCH_FAILED},
        {inet, "ip-address", "::1", NO_ERR},
        {inet, "ip-address", "fe80::1%25", NO_ERR},
        {inet, "ip-address", "1.2.3", ERR_INVALID_VALUE},
        {inet, "port-number", "65535", NO_ERR},
        {inet, "port-number", "65536", ERR_VALUE_NOT_IN_RANGE},
        {inet, "dscp", "63", NO_ERR},
        {inet, "dscp", "64", ERR_VALUE_NOT_IN_RANGE},
        {inet, "ip-version", "ipv6", NO_ERR},
        {inet, "ip-version", "ipv7", ERR_VALUE_NOT_IN_SET},
        {inet, "domain-name", "example.com", NO_ERR},
        {yang, "mac-address", "00:1a:2B:3c:4d:5e", NO_ERR},
        {yang, "mac-address", "00:1a:2b:3c:4d", ERR_PATTERN_MATCH_FAILED},
        {yang, "counter32", "4294967295", NO_ERR},
        {yang, "date-and-time", "2020-01-01T10:00:00Z", NO_ERR},
        {yang, "date-and-time", "2020-01-01 10:00:00", ERR_PATTERN_MATCH_FAILED},
        {yang, "hex-string", "0a:ff", NO_ERR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.typ) + " '" + c.text + "'");
        typ_template_t *typ = qmx_find_type(c.mod, X(c.typ), true);
        ASSERT_NE(typ, nullptr);
        // The value is checked against the typedef directly, without a data node, in the context
        // of the module that defines it.
        EXPECT_EQ(val_simval_ok_max3(&typ->typdef, X(c.text), nullptr, c.mod, false, false, false), c.res);
    }
}

// The default 11 lies outside the range 1..10, and that alone must fail the load. The test pins
// the message, which names both type and value, and leaves the exact status open.
TEST_F(TypeLoadTest, BadTypedefDefaultStopsTheModule) {
    put("mods/bad.yang",
        "module bad { namespace \"urn:bad\"; prefix b;\n"
        "  typedef x { type uint8 { range 1..10; } default 11; }\n}\n");
    qmx_module_t *mod = nullptr;
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_NE(load("bad", &mod), NO_ERR);
    EXPECT_TRUE(log.contains("Type 'x' has invalid default value (11)")) << log.text();
}

// The module defines no "interfaces" node, so the path has no target. Loading must neither fail
// nor mark the type as bad; the missing target shows only as a null referenced type.
TEST_F(TypeLoadTest, LeafrefTypedefLoadsWithItsPathUnbound) {
    put("mods/refs.yang",
        "module refs { yang-version 1.1; namespace \"urn:refs\"; prefix r;\n"
        "  typedef interface-ref { type leafref { path \"/r:interfaces/r:interface/r:name\"; } }\n"
        "  typedef maybe { type leafref { path \"../name\"; require-instance false; } }\n}\n");
    qmx_module_t *mod = nullptr;
    LogCapture log(LOG_DEBUG_WARN);
    ASSERT_EQ(load("refs", &mod), NO_ERR) << log.text();
    typ_template_t *typ = qmx_find_type(mod, X("interface-ref"), true);
    ASSERT_NE(typ, nullptr);
    EXPECT_EQ(typ->res, NO_ERR);
    EXPECT_EQ(typ_get_basetype(&typ->typdef), QMX_BT_LEAFREF);
    EXPECT_EQ(typ_get_xref_typdef(&typ->typdef), nullptr) << "not bound before the XPath engine resolves it";
    // The require-instance false statement must survive loading, as it decides whether a
    // referenced value has to exist.
    EXPECT_FALSE(typ_get_constrained(&qmx_find_type(mod, X("maybe"), true)->typdef));
}

TEST_F(TypeLoadTest, EnumIfFeaturesAreParsedAndDecide) {
    put("mods/feat.yang",
        "module feat { yang-version 1.1; namespace \"urn:feat\"; prefix f;\n"
        "  feature on;\n  feature off;\n"
        "  typedef e { type enumeration { enum a { if-feature on; } enum b { if-feature \"on and off\"; }"
        " enum c; } default a; }\n}\n");
    qmx_feature_init();
    // Set by module and feature name before the module is loaded, so the choice is already known
    // when its features are read.
    ASSERT_EQ(qmx_set_feature_enable(X("feat"), X("off"), false), NO_ERR);
    qmx_module_t *mod = nullptr;
    LogCapture log(LOG_DEBUG_WARN);
    ASSERT_EQ(load("feat", &mod), NO_ERR) << log.text();
    typ_def_t *e = &qmx_find_type(mod, X("e"), true)->typdef;
    // only enums with an if-feature get the record holding it
    EXPECT_EQ(dlq_count(typ_enum_iffeatureQ(typ_get_enumdef(e, X("a")))), 1u);
    // "on and off" is a single if-feature statement naming two features, so one entry is queued
    // and not two.
    EXPECT_EQ(dlq_count(typ_enum_iffeatureQ(typ_get_enumdef(e, X("b")))), 1u);
    EXPECT_EQ(typ_get_enumdef(e, X("c"))->extra, nullptr);
    EXPECT_EQ(val_simval_ok_max3(e, X("a"), nullptr, mod, false, false, false), NO_ERR);
    // With "off" disabled, "on and off" is false and b is refused, although it is a defined name
    // of the enumeration.
    EXPECT_EQ(val_simval_ok_max3(e, X("b"), nullptr, mod, false, false, false),
              ERR_VALUE_DISABLED_BY_IF_FEATURE_STMT);
    // With the second-last flag set the value is judged as a default. Enum a is enabled and passed
    // above, but a default may not depend on any feature, so it is refused; c has no condition and
    // passes.
    EXPECT_EQ(val_simval_ok_max3(e, X("a"), nullptr, mod, false, true, false),
              ERR_DEFAULT_VALUE_CONDITIONAL_ON_IF_FEATURE);
    EXPECT_EQ(val_simval_ok_max3(e, X("c"), nullptr, mod, false, true, false), NO_ERR);
    qmx_feature_cleanup();
}

}  // namespace
