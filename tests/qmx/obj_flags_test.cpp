// The extension pass and what reads its results: flag rules by kind, wrong-kind reports,
// user-write, hrx priorities with inheritance, sort type, retrieval tests, edit2 mode, the
// three path strings, table parameters and the library-mode and retrieval switches.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "getcb_switch.h"
#include "obj_expand_builders.h"
#include "obj_flag_access.h"
#include "obj_flags.h"
#include "obj_mount.h"
#include "obj_path.h"
#include "obj_retrieval.h"
#include "qmx_libmode.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "sm.h"
#include "srv_install.h"
#include "support/test_util.h"
#include "typ.h"

using obj_build::InternalErrors;
using obj_build::Schema;
using obj_build::str;
using tesk_test::AllocBalance;
using tesk_test::LogCapture;
using tesk_test::X;

namespace {

// Exercises the pass that turns extension usages on schema objects into flag bits and fields, and
// the functions that later read them, along with path strings, table parameters and mount points.
// The fixture makes one module with a config container and a state container; with() adds an
// object below one of them, attaches a single usage and runs obj_set_qmx_flags on it. Many tests
// are tables of cases run through that helper. Library settings and retrieval switches are shared
// by the whole process, so TearDown puts them back. Some tests call SetUp again for fresh
// settings, which also replaces the module and both containers.
class Flags : public ::testing::Test {
protected:
    void SetUp() override {
        srv_install();  // library-mode rpcs are answered by the server surface
        char *argv[] = {const_cast<char *>("obj-flags-test"), nullptr};
        qmx_settings_init(false, false, false, 1, argv);
        qmx_settings_set_initialized(true);
        mod_ = s_.module("m", "m");
        // Path strings compare namespace ids to decide where a module name is needed, so the
        // module gets one that differs from the 12 used for the augmenting module later on.
        mod_->nsid = 11;
        cfg_ = s_.make(OBJ_KIND_CONTAINER, "cfg", nullptr, mod_);
        // CONFSET says that the config property is stated on the object, CONFIG that it is true.
        // state_ gets only the first, which makes it explicitly config false.
        cfg_->flags |= OBJ_FL_CONFSET | OBJ_FL_CONFIG;
        state_ = s_.make(OBJ_KIND_CONTAINER, "state", nullptr, mod_);
        state_->flags |= OBJ_FL_CONFSET;
    }
    void TearDown() override {
        // The switches are not part of the settings, so without this a fallback turned on by one
        // test would change the callback answers in the next.
        getcb_clear_switches();
        qmx_settings_cleanup();
        qmx_settings_set_initialized(false);
    }

    // An object of the kind below parent (a config container unless given), carrying one
    // extension usage, after the extension pass.
    obj_template_t *with(obj_kind_t kind, const char *prefix, const char *name, const char *value = nullptr,
                         obj_template_t *parent = nullptr) {
        // The usage must be attached before the pass runs, because the pass only sees what is on
        // the object at that moment. A null value gives a usage without an argument.
        obj_template_t *obj = make(kind, parent ? parent : cfg_);
        Schema::usage(obj_make_appinfoQ(obj), prefix, name, value);
        obj_set_qmx_flags(obj);
        return obj;
    }
    // Names count up as n1, n2 and so on, which is why the expected log texts stop at "object 'n"
    // and fit whichever object the case made.
    obj_template_t *make(obj_kind_t kind, obj_template_t *parent) {
        const std::string name = "n" + std::to_string(++count_);
        if (kind == OBJ_KIND_LEAF) {
            return s_.leaf(name.c_str(), parent);
        }
        if (kind == OBJ_KIND_LEAF_LIST) {
            return s_.leaflist(name.c_str(), parent);
        }
        // An rpc stands at the top of the module, so the parent is left out, even the cfg_ that
        // with() fills in by default.
        if (kind == OBJ_KIND_RPC) {
            return s_.make(kind, name.c_str(), nullptr, mod_);
        }
        return s_.make(kind, name.c_str(), parent);
    }

    Schema s_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *cfg_ = nullptr;
    obj_template_t *state_ = nullptr;
    // Not reset by a repeated SetUp, so names stay unique within one test.
    int count_ = 0;
};

enum Word { W1, W2, W3 };

// Flags are spread over three words, and a rule's bit only has meaning together with its word; a
// test on the wrong word could pass or fail by chance.
uint32_t word_of(const obj_template_t *obj, Word w) {
    return w == W1 ? obj->flags : w == W2 ? obj->flags_two : obj->flags_three;
}

// One row of the rule tables: a usage, a kind that takes it, a kind that must refuse it, and the
// place where the mark ends up.
struct Rule {
    const char *prefix;
    const char *name;
    obj_kind_t good;
    obj_kind_t bad;  // OBJ_KIND_NONE: every kind may carry it
    Word word;
    uint32_t bit;
};

// Several names can lead to one bit: secure and default-deny-write both set OBJ_FL_SECURE, while
// very-secure and default-deny-all both set OBJ_FL_VERY_SECURE.
const Rule kRules[] = {
    {"qmx", "password", OBJ_KIND_LEAF, OBJ_KIND_CONTAINER, W1, OBJ_FL_PASSWORD},
    {"qmx", "hidden", OBJ_KIND_LIST, OBJ_KIND_NONE, W1, OBJ_FL_HIDDEN},
    {"twx", "hidden-from-cli", OBJ_KIND_CHOICE, OBJ_KIND_NONE, W3, OBJ_FL3_HIDDEN_FROM_CLI},
    {"qmx", "xsdlist", OBJ_KIND_LEAF_LIST, OBJ_KIND_LIST, W1, OBJ_FL_XSDLIST},
    {"twx", "confirm-data", OBJ_KIND_LEAF, OBJ_KIND_LEAF_LIST, W3, OBJ_FL3_CONFIRM_DATA},
    {"qmx", "root", OBJ_KIND_ANYDATA, OBJ_KIND_LEAF, W1, OBJ_FL_ROOT},
    {"twx", "datapath", OBJ_KIND_ANYXML, OBJ_KIND_LIST, W2, OBJ_FL2_DATAPATH},
    {"twx", "rpc-root", OBJ_KIND_CONTAINER, OBJ_KIND_LIST, W1, OBJ_FL_RPC_ROOT},
    {"twx", "exclusive-rpc", OBJ_KIND_ACTION, OBJ_KIND_CONTAINER, W2, OBJ_FL2_EXCLUSIVE_RPC},
    {"qmx", "cli", OBJ_KIND_CONTAINER, OBJ_KIND_NONE, W1, OBJ_FL_CLI},
    {"qmx", "abstract", OBJ_KIND_LEAF, OBJ_KIND_NONE, W1, OBJ_FL_ABSTRACT},
    {"qmx", "default-parm-equals-ok", OBJ_KIND_LEAF, OBJ_KIND_NONE, W1, OBJ_FL_DEFPARM_EQ_OK},
    {"qmx", "hrx-delete-children-first", OBJ_KIND_LIST, OBJ_KIND_NONE, W1, OBJ_FL_HRX_DEL_CHILDREN_FIRST},
    {"nacm", "secure", OBJ_KIND_LEAF, OBJ_KIND_NONE, W1, OBJ_FL_SECURE},
    {"nacm", "very-secure", OBJ_KIND_RPC, OBJ_KIND_NONE, W1, OBJ_FL_VERY_SECURE},
    {"nacm", "default-deny-write", OBJ_KIND_CONTAINER, OBJ_KIND_NONE, W1, OBJ_FL_SECURE},
    {"nacm", "default-deny-all", OBJ_KIND_LIST, OBJ_KIND_NONE, W1, OBJ_FL_VERY_SECURE},
    {"twx", "cli-text-block", OBJ_KIND_LIST, OBJ_KIND_LEAF, W1, OBJ_FL_CLI_TEXT_BLOCK},
    {"oc-ext", "openconfig-hashed-value", OBJ_KIND_LEAF_LIST, OBJ_KIND_CONTAINER, W3, OBJ_FL3_HASHED_VALUE},
};

// Rules that apply to config objects of any kind and pass over the others in silence.
const Rule kConfigRules[] = {
    {"twx", "hrx-force-replay", OBJ_KIND_LEAF, OBJ_KIND_NONE, W2, OBJ_FL2_HRX_FORCE_REPLAY},
    {"twx", "hrx-force-replace-replay", OBJ_KIND_LIST, OBJ_KIND_NONE, W2, OBJ_FL2_HRX_FORCE_REPLACE_REPLAY},
    {"twx", "no-nvstore", OBJ_KIND_CONTAINER, OBJ_KIND_NONE, W2, OBJ_FL2_NO_NVSTORE},
    {"twx", "no-hrx-delete-children-first", OBJ_KIND_LEAF, OBJ_KIND_NONE, W2,
     OBJ_FL2_NO_HRX_DEL_CHILDREN_FIRST},
};

}  // namespace

// ===================================================================== the extension pass

TEST_F(Flags, EachRuleSetsItsBitOnItsKindsAndReportsOtherKinds) {
    // Each row runs twice, once on a kind that takes the mark and once on a kind that does not;
    // rows with OBJ_KIND_NONE stop after the first half.
    for (const Rule &r : kRules) {
        const std::string what = std::string(r.prefix) + ":" + r.name;
        obj_template_t *good = with(r.good, r.prefix, r.name);
        EXPECT_EQ(word_of(good, r.word) & r.bit, r.bit) << what;
        if (r.bad == OBJ_KIND_NONE) {
            continue;
        }
        // Built by hand instead of through with(), because the flag words have to be read after
        // the object is made but before the pass runs.
        obj_template_t *bad = make(r.bad, cfg_);
        const uint32_t before[] = {bad->flags, bad->flags_two, bad->flags_three};
        Schema::usage(obj_make_appinfoQ(bad), r.prefix, r.name, nullptr);
        // Read just before the pass, so the check at the end of the loop proves that a refused
        // usage raises the module's count by exactly one.
        const uint32_t warnings = mod_->warnings;
        LogCapture log(LOG_DEBUG_WARN);
        obj_set_qmx_flags(bad);
        EXPECT_EQ(bad->flags, before[0]) << what;
        EXPECT_EQ(bad->flags_two, before[1]) << what;
        EXPECT_EQ(bad->flags_three, before[2]) << what;
        EXPECT_TRUE(log.contains("External YANG statement ignored (" + what + ")")) << what << log.text();
        EXPECT_EQ(mod_->warnings, warnings + 1) << what;
    }
}

TEST_F(Flags, ConfigRulesPassOverStateObjectsWithoutAReport) {
    for (const Rule &r : kConfigRules) {
        const std::string what = std::string(r.prefix) + ":" + r.name;
        EXPECT_EQ(word_of(with(r.good, r.prefix, r.name), r.word) & r.bit, r.bit) << what;
        // Captured down to the most detailed level used in these tests, so the check also rules
        // out a quiet debug line about the skipped usage.
        LogCapture log(LOG_DEBUG_DEBUG4);
        obj_template_t *ro = with(r.good, r.prefix, r.name, nullptr, state_);
        EXPECT_EQ(word_of(ro, r.word) & r.bit, 0u) << what;
        EXPECT_FALSE(log.contains("ignored")) << what << log.text();
    }
}

TEST_F(Flags, PasswordOnAContainerIsReportedAndOnALeafSet) {
    LogCapture log(LOG_DEBUG_WARN);
    obj_template_t *con = with(OBJ_KIND_CONTAINER, "qmx", "password");
    EXPECT_FALSE(obj_is_password(con));
    EXPECT_TRUE(log.contains("Warning: External YANG statement ignored (qmx:password) for container"))
        << log.text();
    EXPECT_TRUE(log.contains("warning(1059)")) << log.text();
    obj_template_t *leaf = with(OBJ_KIND_LEAF, "qmx", "password");
    EXPECT_TRUE(obj_is_password(leaf));
    EXPECT_TRUE(leaf->flags & OBJ_FL_PASSWORD);
}

TEST_F(Flags, UserWriteBlocksTheOperationsItLeavesOut) {
    // create, update and del tell whether the operation is blocked, the reverse of what the
    // argument lists.
    struct Case {
        const char *value;
        bool config;
        bool create, update, del;
    };
    // "create delete" names two operations, so only update is blocked. A missing or empty argument
    // on config data blocks all three, and on state data even "create" blocks nothing, since the
    // extension is not applied there.
    const Case cases[] = {
        {"create delete", true, false, true, false},
        {nullptr, true, true, true, true},
        {"create update delete", true, false, false, false},
        {"update", true, true, false, true},
        {"", true, true, true, true},
        {"create", false, false, false, false},
    };
    for (const Case &c : cases) {
        obj_template_t *leaf = with(OBJ_KIND_LEAF, "qmx", "user-write", c.value, c.config ? cfg_ : state_);
        const std::string what = c.value ? c.value : "<none>";
        EXPECT_EQ(obj_is_block_user_create(leaf), c.create) << what;
        EXPECT_EQ(obj_is_block_user_update(leaf), c.update) << what;
        EXPECT_EQ(obj_is_block_user_delete(leaf), c.del) << what;
    }
}

TEST_F(Flags, HrxPriorityValues) {
    // byte is the value left in the object's one-byte field, used tells whether the library now
    // counts priorities as in use, and a null log means that nothing may be reported.
    struct Case {
        const char *value;
        uint8_t byte;
        bool used;
        const char *log;
    };
    // 0 and 255 are taken without an error but do not count as use; 7 does. 300 does not fit a
    // byte and must leave 0, where plain truncation would leave 300 - 256 = 44.
    const Case cases[] = {
        {"0", 0, false, nullptr},
        {"255", 255, false, nullptr},
        {"7", 7, true, nullptr},
        {"300", 0, false, "\nError: hrx-priority invalid for object 'n"},
        {"seven", 0, false, "\nError: hrx-priority invalid for object 'n"},
        {nullptr, 0, false, "\nError: hrx-priority value missing for object 'n"},
    };
    for (const Case &c : cases) {
        SetUp();  // library settings afresh: priorities not in use
        LogCapture log(LOG_DEBUG_ERROR);
        obj_template_t *leaf = with(OBJ_KIND_LEAF, "twx", "hrx-priority", c.value);
        const std::string what = c.value ? c.value : "<none>";
        EXPECT_EQ(leaf->hrx_priority, c.byte) << what;
        EXPECT_EQ(qmx_get_hrx_priority_used(), c.used) << what;
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << what << log.text();
        } else {
            EXPECT_EQ(log.text(), "") << what;
        }
    }
}

// The lookup climbs from the leaf through case, choice and mid to outer, finds 7 there, and stores
// it on the nodes it passed so that later lookups end sooner.
TEST_F(Flags, HrxPriorityIsInheritedAndCachedOnTheWay) {
    obj_template_t *outer = s_.make(OBJ_KIND_CONTAINER, "outer", cfg_);
    obj_set_hrx_priority(outer, 7);
    obj_template_t *mid = s_.make(OBJ_KIND_LIST, "mid", outer);
    obj_template_t *leaf = s_.leaf("leaf", s_.make(OBJ_KIND_CASE, "k", s_.make(OBJ_KIND_CHOICE, "ch", mid)));
    EXPECT_EQ(obj_get_hrx_priority(leaf), 7u);
    EXPECT_EQ(leaf->hrx_priority, 7u);
    EXPECT_EQ(mid->hrx_priority, 7u);
    EXPECT_EQ(cfg_->hrx_priority, 0u) << "nothing is stored above the supplier";
    EXPECT_TRUE(qmx_get_hrx_priority_used());

    // Starts the second half with priorities not in use again; the first half turned that setting
    // on, and the check on the default below needs it off.
    SetUp();
    obj_template_t *root = s_.make(OBJ_KIND_CONTAINER, "root");
    root->flags |= OBJ_FL_ROOT;
    // Written straight into the field, because going through the setter could mark priorities as
    // in use and spoil the later check.
    root->hrx_priority = 5;
    obj_template_t *under = s_.make(OBJ_KIND_CONTAINER, "under", root);
    obj_template_t *deep = s_.leaf("deep", under);
    // Nothing between deep and the root supplies a value, so the default 255 is returned and
    // cached on both deep and under, while the root keeps its own 5.
    EXPECT_EQ(obj_get_hrx_priority(deep), 255u) << "the root does not pass its priority on";
    EXPECT_EQ(under->hrx_priority, 255u);
    EXPECT_EQ(root->hrx_priority, 5u);
    EXPECT_FALSE(qmx_get_hrx_priority_used()) << "the default does not count as use";
    // Zero stands for "not set", so the setter ignores it and the cached 255 stays.
    obj_set_hrx_priority(deep, 0);
    EXPECT_EQ(deep->hrx_priority, 255u);
}

TEST_F(Flags, SortTypeOnlyOnSystemOrderedConfigListsAndLeafLists) {
    // Opened before the first valid cases, so the silence check further down covers them as well
    // as the user-ordered list.
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(obj_get_sort_type(with(OBJ_KIND_LEAF_LIST, "twx", "sort-type", "descending")),
              OBJ_SORT_DESCENDING);
    EXPECT_EQ(obj_get_sort_type(with(OBJ_KIND_LIST, "twx", "sort-type", "off")), OBJ_SORT_OFF);
    obj_template_t *user = make(OBJ_KIND_LIST, cfg_);
    // ordersys false makes the list user-ordered. Its argument is invalid on purpose: had the pass
    // read it, an error would be in the log.
    user->def.list->ordersys = false;
    Schema::usage(obj_make_appinfoQ(user), "twx", "sort-type", "sideways");
    obj_set_qmx_flags(user);
    EXPECT_EQ(obj_get_sort_type(user), OBJ_SORT_NONE);
    EXPECT_EQ(log.text(), "") << "a user-ordered list is not looked at";
    EXPECT_EQ(obj_get_sort_type(with(OBJ_KIND_LEAF_LIST, "twx", "sort-type", "sideways")), OBJ_SORT_NONE);
    EXPECT_TRUE(log.contains("\nError: sort-type 'sideways' invalid for object 'n")) << log.text();
    with(OBJ_KIND_LIST, "twx", "sort-type");
    EXPECT_TRUE(log.contains("\nError: sort-type value missing for object 'n")) << log.text();
    // A leaf has no entries to sort, so even a valid argument leaves the type at none.
    EXPECT_EQ(obj_get_sort_type(with(OBJ_KIND_LEAF, "twx", "sort-type", "ascending")), OBJ_SORT_NONE);
}

TEST_F(Flags, TestGetWhen) {
    // The default is flipped during the test to separate the two sources: an explicit argument
    // decides for its object, and an object without one follows the setting.
    qmx_set_get_when_default(true);
    EXPECT_FALSE(obj_use_get_when_check(with(OBJ_KIND_LEAF, "twx", "hrx-test-get-when", "false")));
    EXPECT_TRUE(obj_use_get_when_check(with(OBJ_KIND_LEAF, "twx", "hrx-test-get-when", "true")));
    EXPECT_TRUE(obj_use_get_when_check(make(OBJ_KIND_LEAF, cfg_)));
    qmx_set_get_when_default(false);
    EXPECT_FALSE(obj_use_get_when_check(make(OBJ_KIND_LEAF, cfg_)));
    LogCapture log(LOG_DEBUG_ERROR);
    obj_template_t *bad = with(OBJ_KIND_LEAF, "twx", "hrx-test-get-when", "maybe");
    // With the SET bit off the object still counts as unmarked, so a bad argument leaves it on the
    // library default instead of forcing false.
    EXPECT_FALSE(bad->flags_two & OBJ_FL2_HRX_TEST_GET_WHEN_SET);
    EXPECT_TRUE(log.contains("Expecting boolean value for hrx-test-get-when extension. Got 'maybe'"))
        << log.text();
    with(OBJ_KIND_LEAF, "twx", "hrx-test-get-when");
    EXPECT_TRUE(log.contains("\nError: Expecting boolean value for hrx-test-get-when extension"))
        << log.text();
}

TEST_F(Flags, AioGet2MarksTheSubtreeTopAndItsAncestorsUpToTheNextTop) {
    // Marked first, so cfg_ gets its ancestor bit now. When the inner list is marked later, its
    // walk passes the case and choice, marks mid and ends at outer.
    obj_template_t *outer = with(OBJ_KIND_CONTAINER, "twx", "hrx-aio-get2", "json");
    obj_template_t *mid = s_.make(OBJ_KIND_CONTAINER, "mid", outer);
    obj_template_t *holder = s_.make(OBJ_KIND_CASE, "k", s_.make(OBJ_KIND_CHOICE, "ch", mid));
    obj_template_t *list = with(OBJ_KIND_LIST, "twx", "hrx-aio-get2", "xml", holder);
    obj_template_t *leaf = s_.leaf("v", list);
    EXPECT_EQ(list->flags_three & (OBJ_FL3_AIO_GET2 | OBJ_FL3_AIO_GET2_XML | OBJ_FL3_AIO_GET2_JSON),
              OBJ_FL3_AIO_GET2 | OBJ_FL3_AIO_GET2_XML);
    EXPECT_TRUE(outer->flags_three & OBJ_FL3_AIO_GET2_JSON);
    EXPECT_TRUE(mid->flags_three & OBJ_FL3_AIO_GET2_ANCESTOR);
    EXPECT_FALSE(outer->flags_three & OBJ_FL3_AIO_GET2_ANCESTOR) << "the walk stops at the next top";
    EXPECT_TRUE(cfg_->flags_three & OBJ_FL3_AIO_GET2_ANCESTOR) << "set when outer was marked";

    EXPECT_TRUE(obj_is_in_aio_get2(leaf));
    EXPECT_FALSE(obj_is_in_aio_get2(cfg_));
    EXPECT_TRUE(obj_is_top_aio_get2(outer));
    EXPECT_FALSE(obj_is_top_aio_get2(list)) << "inside the outer subtree";
    EXPECT_EQ(obj_get_top_aio_get2(leaf), outer);
    EXPECT_EQ(obj_get_top_aio_get2(cfg_), nullptr);
    // The question is whether a list with the mark lies on the way up: the leaf sits in one, while
    // mid only has the marked container outer above it.
    EXPECT_TRUE(obj_has_aio_list(leaf));
    EXPECT_FALSE(obj_has_aio_list(mid));

    LogCapture log(LOG_DEBUG_WARN);
    // An unknown format is reported but does not cancel the mark, unlike the wrong kind below,
    // which gets no mark at all.
    obj_template_t *odd = with(OBJ_KIND_LIST, "twx", "hrx-aio-get2", "yaml");
    EXPECT_TRUE(odd->flags_three & OBJ_FL3_AIO_GET2) << "still the top of a subtree";
    EXPECT_TRUE(log.contains("Expecting json or xml value for hrx-aio-get2 extension. Got 'yaml'"))
        << log.text();
    obj_template_t *wrong = with(OBJ_KIND_LEAF, "twx", "hrx-aio-get2");
    EXPECT_FALSE(wrong->flags_three & OBJ_FL3_AIO_GET2);
    EXPECT_TRUE(log.contains("(twx:hrx-aio-get2)")) << log.text();
}

TEST_F(Flags, StringKindsFromTheTypeOrTheObject) {
    obj_template_t *xp = with(OBJ_KIND_LEAF, "qmx", "xpath");
    EXPECT_TRUE(xp->flags & OBJ_FL_XPATH);
    EXPECT_FALSE(xp->flags & OBJ_FL_QNAME);
    obj_template_t *qn = with(OBJ_KIND_LEAF_LIST, "qmx", "qname");
    EXPECT_TRUE(qn->flags & OBJ_FL_QNAME);
    EXPECT_FALSE(qn->flags & OBJ_FL_XPATH);
    EXPECT_TRUE(with(OBJ_KIND_LEAF, "qmx", "schema-instance", nullptr, state_)->flags & OBJ_FL_SCHEMAINST)
        << "config or not";
    // Carries no usage; the mark comes from the leaf's built-in type alone, so the pass must look
    // at the type as well.
    obj_template_t *iid = s_.leaf("iid", cfg_, QMX_BT_INSTANCE_ID);
    obj_set_qmx_flags(iid);
    EXPECT_TRUE(iid->flags & OBJ_FL_XPATH) << "an instance-identifier holds an XPath string";

    LogCapture log(LOG_DEBUG_WARN);
    for (const char *name : {"xpath", "schema-instance"}) {
        obj_template_t *con = with(OBJ_KIND_CONTAINER, "qmx", name);
        EXPECT_FALSE(con->flags & (OBJ_FL_XPATH | OBJ_FL_SCHEMAINST)) << name;
        EXPECT_TRUE(log.contains(std::string("(qmx:") + name + ")")) << log.text();
    }
    // Drops the warnings of the loop above, as the next check demands an empty log.
    log.clear();
    with(OBJ_KIND_CONTAINER, "qmx", "qname");
    EXPECT_EQ(log.text(), "") << "a qname mark elsewhere is passed over";
}

TEST_F(Flags, XPathOperationalOkOnlyOnDatastoreObjects) {
    EXPECT_TRUE(obj_get_xpath_oper_ok(with(OBJ_KIND_LEAF, "twx", "xpath-operational-ok")));
    // The contrast is a parameter in an rpc's input, which is not datastore content, so the pass
    // refuses the mark with a warning.
    obj_template_t *rpc = make(OBJ_KIND_RPC, nullptr);
    obj_template_t *input = s_.rpcio(rpc, "input");
    LogCapture log(LOG_DEBUG_WARN);
    obj_template_t *param = with(OBJ_KIND_LEAF, "twx", "xpath-operational-ok", nullptr, input);
    EXPECT_FALSE(obj_get_xpath_oper_ok(param));
    EXPECT_TRUE(log.contains("(twx:xpath-operational-ok)")) << log.text();
    // The setter checks nothing about the object: it marks the same parameter that the pass has
    // just refused.
    obj_set_xpath_oper_ok(param);
    EXPECT_TRUE(obj_get_xpath_oper_ok(param));
}

TEST_F(Flags, LibraryModeRpcs) {
    struct Case {
        const char *mod;
        const char *rpc;
        bool ok;
    };
    // The answer depends on the pair of names: get is allowed in the first module but not in
    // ietf-netconf-nmda, where only get-data is.
    const Case cases[] = {
        {"riro-vazaduv", "get", true},
        {"riro-vazaduv", "get-config", true},
        {"riro-vazaduv", "edit-config", false},
        {"ietf-netconf-monitoring", "get-schema", true},
        {"vivi-rozudi", "shutdown", true},
        {"vivi-rozudi", "restart", true},
        {"ietf-netconf-nmda", "get-data", true},
        {"ietf-netconf-nmda", "get", false},
        {"other", "get", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qmx_library_mode_ok(X(c.mod), X(c.rpc)), c.ok) << c.mod << " " << c.rpc;
    }
    {
        // Kept in its own block so that the count covers just the call with a null module name.
        InternalErrors errors;
        EXPECT_FALSE(qmx_library_mode_ok(nullptr, X("get")));
        EXPECT_EQ(errors.count(), 1u);
    }
    // No usage is attached to either rpc. The pass sets the mark from the module and rpc names, so
    // the module must carry the real name.
    qmx_module_t *nc = s_.module("riro-vazaduv", "nc");
    obj_template_t *get = s_.make(OBJ_KIND_RPC, "get", nullptr, nc);
    obj_template_t *edit = s_.make(OBJ_KIND_RPC, "edit-config", nullptr, nc);
    obj_set_qmx_flags(get);
    obj_set_qmx_flags(edit);
    EXPECT_TRUE(get->flags_two & OBJ_FL2_LIBRARY_MODE_RPC);
    EXPECT_FALSE(edit->flags_two & OBJ_FL2_LIBRARY_MODE_RPC);
}

// ===================================================================== accessors and retrieval

TEST_F(Flags, SimpleAccessorsReadTheirMarks) {
    obj_template_t *leaf = make(OBJ_KIND_LEAF, cfg_);
    EXPECT_FALSE(obj_is_exclusive_rpc(leaf));
    obj_force_exclusive_rpc(leaf);
    EXPECT_TRUE(obj_is_exclusive_rpc(leaf));
    // Only the replace form is set, yet both accessors answer true, so forcing a replace replay
    // includes the ordinary forced replay.
    obj_set_hrx_force_replace_replay(leaf);
    EXPECT_TRUE(obj_is_hrx_force_replay(leaf));
    EXPECT_TRUE(obj_is_hrx_force_replace_replay(leaf));
    EXPECT_TRUE(obj_is_cli_equals_ok(with(OBJ_KIND_LEAF, "qmx", "default-parm-equals-ok")));
    EXPECT_TRUE(obj_is_cli_text_block(with(OBJ_KIND_CONTAINER, "twx", "cli-text-block")));
    EXPECT_TRUE(obj_is_hrx_delete_children_first(with(OBJ_KIND_LIST, "qmx", "hrx-delete-children-first")));
    EXPECT_TRUE(obj_is_datapath(with(OBJ_KIND_CONTAINER, "twx", "datapath")));
    obj_template_t *no_first = with(OBJ_KIND_CONTAINER, "twx", "no-hrx-delete-children-first");
    // The leaf sits two levels below the marked container: this mark is looked up through the
    // ancestors, not just on the object itself.
    EXPECT_TRUE(obj_is_no_hrx_delete_children_first(s_.leaf("below", s_.make(OBJ_KIND_LIST, "l", no_first))));
    EXPECT_FALSE(obj_is_no_hrx_delete_children_first(leaf));
    EXPECT_FALSE(obj_needs_confirm(leaf));

    EXPECT_TRUE(obj_table_enabled(leaf));
    EXPECT_FALSE(obj_table_forced(leaf));
    // Table marks are read from the usages at each call, whatever their prefix, so no pass runs
    // here. The two marks are independent: one object can have tables both suppressed and
    // enforced.
    Schema::usage(obj_make_appinfoQ(leaf), "any", "cli-suppress-table", nullptr);
    Schema::usage(obj_make_appinfoQ(leaf), "other", "cli-enforce-table", nullptr);
    EXPECT_FALSE(obj_table_enabled(leaf));
    EXPECT_TRUE(obj_table_forced(leaf));
}

// A leaf counts as a password without any usage when its type is the crypt-hash typedef of
// iana-crypt-hash; both the typedef name and its module have to match.
TEST_F(Flags, CryptHashTypeCountsAsPassword) {
    qmx_module_t *ich = s_.module("iana-crypt-hash", "ianach");
    typ_template_t *crypt = Schema::typedef_in(&ich->typeQ, "crypt-hash");
    crypt->tkerr.mod = ich;
    typ_init_simple(&crypt->typdef, QMX_BT_STRING);
    obj_template_t *leaf = make(OBJ_KIND_LEAF, cfg_);
    typ_def_t *typdef = leaf->def.leaf->typdef;
    // The leaf comes with a plain string type. That has to be cleaned out before the same
    // structure is set up again as a reference to a named type.
    typ_clean_typdef(typdef);
    typ_init_named(typdef);
    typ_set_named_template(typdef, crypt);
    EXPECT_TRUE(obj_is_crypt_hash(leaf));
    EXPECT_TRUE(obj_is_password(leaf));
    // Only the typedef's module changes, which isolates the module half of the test.
    crypt->tkerr.mod = mod_;
    EXPECT_FALSE(obj_is_crypt_hash(leaf)) << "same name, another module";
    EXPECT_FALSE(obj_is_crypt_hash(cfg_));
    // The leaf's type refers to the typedef, so the queue is emptied only after the last check
    // that reads it.
    typ_clean_typeQ(&ich->typeQ);
}

TEST_F(Flags, Get2CallbacksOwnOrFallback) {
    obj_template_t *list = s_.make(OBJ_KIND_LIST, "l", cfg_);
    obj_template_t *leaf = s_.leaf("v", list);
    obj_template_t *top_leaf = s_.leaf("t", nullptr, QMX_BT_STRING, mod_);
    top_leaf->flags |= OBJ_FL_TOP;
    obj_template_t *in_case = s_.leaf("c", s_.make(OBJ_KIND_CASE, "k", s_.make(OBJ_KIND_CHOICE, "ch", list)));
    EXPECT_FALSE(obj_has_get2cb(list));
    // An invented address that is never called; only the presence of a callback is tested.
    obj_make_extra(list)->get2cb = reinterpret_cast<obj_get2_cbfn_t>(0x10);
    EXPECT_TRUE(obj_has_get2cb(list)) << "its own callback";
    // Removed again, otherwise the list would go on answering for its own callback and the
    // fallback checks would prove nothing.
    obj_extra(list)->get2cb = nullptr;

    getcb_set_fallback2_enabled(true);
    EXPECT_TRUE(obj_has_get2cb(list)) << "a data node is served by the fallback";
    EXPECT_TRUE(obj_has_get2cb(top_leaf));
    EXPECT_FALSE(obj_has_get2cb(leaf)) << "its parent's call returns it";
    EXPECT_TRUE(obj_has_get2cb(in_case)) << "the choice decides for it";
    // cfg_ becomes the top of an asynchronous subtree, which takes the fallback away from
    // everything below it but leaves it on cfg_ itself.
    cfg_->flags_three |= OBJ_FL3_AIO_GET2;
    EXPECT_FALSE(obj_has_get2cb(list)) << "inside an asynchronous subtree only its top is called";
    EXPECT_TRUE(obj_has_get2cb(cfg_));
}

// The mode is asked of the closest container or list, so the leaf and the leaf inside the choice
// both follow the list.
TEST_F(Flags, Edit2ModeIsDecidedAtTheNearestContainerOrList) {
    obj_template_t *list = s_.make(OBJ_KIND_LIST, "l", cfg_);
    obj_template_t *leaf = s_.leaf("v", list);
    obj_template_t *in_case = s_.leaf("c", s_.make(OBJ_KIND_CASE, "k", s_.make(OBJ_KIND_CHOICE, "ch", list)));
    obj_template_t *top_leaf = s_.leaf("t", nullptr, QMX_BT_STRING, mod_);
    EXPECT_FALSE(obj_in_edit2_mode(leaf));
    list->flags_two |= OBJ_FL2_EDIT2;
    EXPECT_TRUE(obj_in_edit2_mode(leaf));
    EXPECT_TRUE(obj_in_edit2_mode(in_case));
    list->flags_two = 0;
    // The mark exists in two flag words and either is enough; the other word was cleared on the
    // line before to show it.
    list->flags_three |= OBJ_FL3_EDIT2;
    EXPECT_TRUE(obj_in_edit2_mode(list));
    // A plain assignment, not an or, so the exclusion replaces the edit2 mark instead of standing
    // beside it.
    list->flags_three = OBJ_FL3_NO_EDIT2;
    getcb_set_edit2_switch1(true);
    EXPECT_FALSE(obj_in_edit2_mode(leaf)) << "the object's own exclusion wins";
    EXPECT_TRUE(obj_in_edit2_mode(cfg_));
    // Each switch has to work alone, so the first goes off before the second comes on.
    getcb_set_edit2_switch1(false);
    getcb_set_edit2_switch2(true);
    EXPECT_TRUE(obj_in_edit2_mode(cfg_));
    EXPECT_FALSE(obj_in_edit2_mode(top_leaf)) << "no container or list above";
    // Though a container, the root does not count as a deciding node: the leaf below it stays out
    // of the mode even with the second switch on.
    obj_template_t *root = s_.make(OBJ_KIND_CONTAINER, "root");
    root->flags |= OBJ_FL_ROOT;
    EXPECT_FALSE(obj_in_edit2_mode(s_.leaf("r", root)));
}

TEST_F(Flags, LockFreeReadsAndOperationalData) {
    struct Case {
        const char *mod;
        const char *name;
        bool ok;
    };
    // Exclusion goes by module and object name together: netconf-state is refused in its own
    // module but accepted in m2.
    const Case cases[] = {
        {"ietf-netconf-monitoring", "netconf-state", false},
        {"ietf-yang-library", "modules-state", false},
        {"ietf-yang-library", "yang-library", true},
        {"m2", "netconf-state", true},
    };
    for (const Case &c : cases) {
        qmx_module_t *mod = s_.module(c.mod, "x");
        EXPECT_EQ(obj_ok_for_nolock(s_.make(OBJ_KIND_CONTAINER, c.name, nullptr, mod)), c.ok) << c.name;
    }
    obj_template_t *leaf = make(OBJ_KIND_LEAF, cfg_);
    EXPECT_TRUE(obj_ok_for_nolock(leaf));
    obj_ban_nolock_get(leaf);
    EXPECT_FALSE(obj_ok_for_nolock(leaf));
    EXPECT_FALSE(obj_ok_for_nolock(s_.make(OBJ_KIND_LEAF, "no-module"))) << "no module name";

    // The child stays below the augment statement and is not copied into cfg_, so cfg_ can only be
    // reached through the augment's target pointer.
    obj_template_t *aug = obj_expand::augment(mod_, cfg_, "/cfg");
    obj_template_t *added = obj_expand::below(aug, OBJ_KIND_LEAF, "added");
    EXPECT_FALSE(obj_is_in_oper_data(added));
    obj_set_oper_data_flags(cfg_);
    EXPECT_TRUE(obj_is_in_oper_data(added)) << "through the augment's target";
    EXPECT_FALSE(obj_is_in_oper_data(state_));
}

TEST_F(Flags, TableParameters) {
    // The object is made outside the schema and freed at the end of the test, so that every table
    // record allocated here is counted.
    AllocBalance balance;
    obj_template_t *obj = obj_new_template(OBJ_KIND_LIST);
    ASSERT_EQ(new_tabparms(obj, X("Name"), nullptr, X("Value"), 2), NO_ERR);
    ASSERT_NE(obj_extra(obj)->tabparms, nullptr);
    EXPECT_EQ(str(obj_extra(obj)->tabparms->hdr1), "Name");
    EXPECT_EQ(obj_extra(obj)->tabparms->hdr2, nullptr);
    EXPECT_EQ(obj_extra(obj)->tabparms->hdr3len, 5u);
    EXPECT_EQ(obj_extra(obj)->tabparms->count, 2u);
    // The length is kept in eight bits: 300 & 0xff gives 44, so hdr2len is not the real length of
    // a wide header.
    const std::string wide(300, 'w');
    ASSERT_EQ(new_tabparms(obj, nullptr, X(wide.c_str()), nullptr, 1), NO_ERR);
    EXPECT_EQ(obj_extra(obj)->tabparms->hdr1, nullptr) << "the earlier record is replaced";
    EXPECT_EQ(obj_extra(obj)->tabparms->hdr2len, 300u & 0xffu);
    {
        InternalErrors errors;
        EXPECT_EQ(new_tabparms(obj, nullptr, nullptr, nullptr, 0), ERR_MISSING_PARAMETER);
    }
    // The second allocation of the call fails, when the work is partly done. The object must end
    // with no record at all, neither a half-built one nor the one from the call before.
    qmx_mem_fail_nth(2);
    EXPECT_EQ(new_tabparms(obj, X("a"), X("b"), nullptr, 1), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    EXPECT_EQ(obj_extra(obj)->tabparms, nullptr);
    obj_free_template(obj);
}

TEST_F(Flags, RetrievalSwitchesStartOffAndClearTogether) {
    EXPECT_FALSE(getcb_fallback1_enabled() || getcb_fallback2_enabled() || getcb_edit2_switch1() ||
                 getcb_edit2_switch2());
    // Turns on one switch of each pair, so a setter that wrote to its neighbour would be noticed
    // before everything is cleared.
    getcb_set_fallback1_enabled(true);
    getcb_set_edit2_switch2(true);
    EXPECT_TRUE(getcb_fallback1_enabled());
    EXPECT_FALSE(getcb_fallback2_enabled());
    EXPECT_TRUE(getcb_edit2_switch2());
    getcb_clear_switches();
    EXPECT_FALSE(getcb_fallback1_enabled() || getcb_edit2_switch2());
}

// ===================================================================== path strings

TEST_F(Flags, PathStrings) {
    // Turns the result into one string and frees the library's buffer. A failure becomes "status"
    // and its number, so refused paths can be compared in the same way as real ones.
    auto path = [](status_t (*fn)(obj_template_t *, xmlChar **), obj_template_t *obj) {
        xmlChar *text = nullptr;
        status_t res = fn(obj, &text);
        std::string out = res == NO_ERR ? str(text) : "status " + std::to_string(res);
        qmx_mem_free(text);
        return out;
    };
    // A separate helper is needed because the RESTCONF builder takes an additional argument:
    // top_only ends the path after its first segment.
    auto restconf = [](obj_template_t *obj, boolean top_only) {
        xmlChar *text = nullptr;
        status_t res = obj_make_restconf_pathstr(obj, top_only, &text);
        std::string out = res == NO_ERR ? str(text) : "status " + std::to_string(res);
        qmx_mem_free(text);
        return out;
    };
    obj_template_t *a = s_.make(OBJ_KIND_CONTAINER, "a", nullptr, mod_);
    obj_template_t *b = s_.leaf("b", a);
    obj_template_t *ch = s_.make(OBJ_KIND_CHOICE, "ch", a);
    obj_template_t *c = s_.leaf("c", s_.make(OBJ_KIND_CASE, "k", ch));
    EXPECT_EQ(path(obj_make_plain_pathstr, b), "/a/b");
    // The module name appears only where the namespace changes: a is the first node and gets "m:",
    // while b shares its namespace and stays bare.
    EXPECT_EQ(restconf(b, false), "/m:a/b");
    EXPECT_EQ(restconf(b, true), "/m:a");
    EXPECT_EQ(path(obj_make_sid_pathstr, b), "/m:a/b");
    EXPECT_EQ(path(obj_make_plain_pathstr, c), "/a/c") << "choices and cases are not on a node's path";
    EXPECT_EQ(path(obj_make_plain_pathstr, ch), "/a/ch");
    // The plain path ends in the choice that was asked for, but the SID path leaves it out and
    // ends at the nearest data node.
    EXPECT_EQ(path(obj_make_sid_pathstr, ch), "/m:a");

    qmx_module_t *n = s_.module("n", "n");
    n->nsid = 12;
    obj_template_t *aug = obj_expand::augment(n, a, "/m:a");
    obj_expand::below(aug, OBJ_KIND_LEAF, "x");
    // This is the copy placed below a, not the augment's own child. It keeps namespace 12 below a
    // node of 11, which is why it is written as n:x.
    obj_template_t *x = obj_expand::expand_augment(n, aug).at(0);
    EXPECT_EQ(restconf(x, false), "/m:a/n:x");
    EXPECT_EQ(path(obj_make_sid_pathstr, x), "/m:a/n:x");
    EXPECT_EQ(path(obj_make_plain_pathstr, x), "/a/x");

    obj_template_t *root = s_.make(OBJ_KIND_CONTAINER, "root", nullptr, mod_);
    root->flags |= OBJ_FL_ROOT;
    obj_template_t *under = s_.leaf("u", root);
    // Only these two builders share a signature and can be listed together; the RESTCONF one is
    // checked on its own below.
    for (auto fn : {obj_make_plain_pathstr, obj_make_sid_pathstr}) {
        EXPECT_EQ(path(fn, root), "status 258");
    }
    EXPECT_EQ(restconf(root, false), "status 258");
    EXPECT_EQ(path(obj_make_plain_pathstr, under), "/u");
    EXPECT_EQ(restconf(under, false), "/u") << "same namespace as the root";
    EXPECT_EQ(path(obj_make_sid_pathstr, under), "/m:u") << "the first SID segment is always qualified";
    // An abstract root no longer hides the module: the node below it becomes qualified in the
    // RESTCONF path, and the root itself now gets a SID path.
    root->flags |= OBJ_FL_ABSTRACT;
    EXPECT_EQ(restconf(under, false), "/m:u");
    EXPECT_EQ(path(obj_make_sid_pathstr, root), "/m:root");

    InternalErrors errors;
    xmlChar *none = nullptr;
    EXPECT_EQ(obj_make_plain_pathstr(nullptr, &none), ERR_MISSING_PARAMETER);
    EXPECT_EQ(obj_make_restconf_pathstr(b, false, nullptr), ERR_MISSING_PARAMETER);
}

// ===================================================================== schema mount points

TEST_F(Flags, MountPointLabelUsedTwiceWarnsAndTheSecondObjectStaysPlain) {
    qmx_set_sm_enabled(true);
    obj_template_t *outer = s_.make(OBJ_KIND_CONTAINER, "outer", cfg_);
    obj_template_t *first = s_.make(OBJ_KIND_LIST, "first", outer);
    Schema::usage(obj_make_appinfoQ(first), "yangmnt", "mount-point", "lbl");
    // Same module and same label as the first object, and only the order of the two set-up calls
    // decides which of them keeps it.
    obj_template_t *second = s_.make(OBJ_KIND_CONTAINER, "second", cfg_);
    Schema::usage(obj_make_appinfoQ(second), "yangmnt", "mount-point", "lbl");
    LogCapture log(LOG_DEBUG_WARN);
    EXPECT_EQ(obj_setup_mountpoint(first), NO_ERR);
    EXPECT_EQ(obj_setup_mountpoint(second), NO_ERR);
    EXPECT_TRUE(obj_is_mountpoint(first));
    // Setting up a mount point also marks the ancestors, here outer and cfg_, so a walk can tell
    // that one lies somewhere below.
    EXPECT_TRUE(outer->flags_three & OBJ_FL3_MOUNT_BELOW);
    EXPECT_TRUE(cfg_->flags_three & OBJ_FL3_MOUNT_BELOW);
    EXPECT_TRUE(log.contains("\nWarning: Ignoring mount point object 'second'; label 'm:lbl' already used"))
        << log.text();
    EXPECT_FALSE(obj_is_mountpoint(second));
    EXPECT_EQ(second->flags_three & OBJ_FL3_MOUNT_POINT, 0u);
    EXPECT_EQ(obj_sm_rootcb(second), nullptr);
    // Its own label is in use by now, so a repeated call must notice that the object is already
    // set up before it looks for duplicates.
    EXPECT_EQ(obj_setup_mountpoint(first), NO_ERR) << "a mount point is left alone";
    EXPECT_EQ(sm_find_rootcb(X("lbl"), X("m")), obj_sm_rootcb(first));

    obj_template_t *key = s_.leaf("k", first);
    Schema::key(first, key);
    obj_template_t *child = s_.make(OBJ_KIND_CONTAINER, "child", first);
    obj_template_t *grandchild = s_.leaf("g", child);
    // The root block is found by climbing: grandchild passes child and reaches the mount-point
    // list, while cfg_ lies above it and finds none.
    EXPECT_EQ(obj_find_mp_rootcb(grandchild), obj_sm_rootcb(first));
    EXPECT_EQ(obj_find_mp_rootcb(cfg_), nullptr);
    EXPECT_TRUE(obj_is_mounted(grandchild));
    EXPECT_FALSE(obj_is_mounted(first)) << "the mount point itself";
    EXPECT_FALSE(obj_is_mounted(key)) << "a key of the mount-point list";
    EXPECT_FALSE(obj_is_mounted(outer));
    // Only a node directly below the mount point counts here, so child qualifies and grandchild,
    // one level deeper, does not.
    EXPECT_TRUE(obj_is_mp_parent(child));
    EXPECT_FALSE(obj_is_mp_parent(grandchild));
    EXPECT_FALSE(obj_is_mountpoint(nullptr));
    sm_move_rootcbQ(nullptr);
}

// Whichever allocation of the set-up is refused, the object is not marked, reads no block
// and no block is left pending under its label; the first set-up that gets its memory works.
TEST_F(Flags, AMountPointWithoutMemoryIsNeitherMarkedNorLeftPending) {
    qmx_set_sm_enabled(true);
    obj_template_t *mp = s_.make(OBJ_KIND_CONTAINER, "mp", cfg_);
    Schema::usage(obj_make_appinfoQ(mp), "yangmnt", "mount-point", "lbl");
    LogCapture log(LOG_DEBUG_NONE);
    uint32_t n = 1;
    // Refuses the first allocation, then the second and so on, until a run ends without a refusal,
    // which means that n has passed the number of allocations the set-up makes. The same object is
    // used throughout, so each failed attempt must leave it fit for another.
    for (;; ++n) {
        qmx_mem_fail_nth(n);
        const status_t res = obj_setup_mountpoint(mp);
        // Read before the injection is switched off, as it decides whether this run met a refusal
        // or was the complete one.
        const uint32_t refused = qmx_mem_get_injected_count();
        qmx_mem_fail_off();
        if (refused == 0) {
            EXPECT_EQ(res, NO_ERR);
            break;
        }
        EXPECT_EQ(res, ERR_OPERATION_FAILED) << "allocation " << n;
        EXPECT_EQ(mp->flags_three & OBJ_FL3_MOUNT_POINT, 0u) << "allocation " << n;
        EXPECT_EQ(obj_sm_rootcb(mp), nullptr) << "allocation " << n;
        EXPECT_EQ(sm_find_rootcb(X("lbl"), X("m")), nullptr) << "allocation " << n;
    }
    EXPECT_GT(n, 1u) << "the side record and the block are allocated";
    EXPECT_TRUE(obj_is_mountpoint(mp));
    EXPECT_EQ(sm_find_rootcb(X("lbl"), X("m")), obj_sm_rootcb(mp));
    sm_move_rootcbQ(nullptr);
}

TEST_F(Flags, MountPointsAreSetUpOnlyWhereTheyCanBe) {
    // Each row breaks a single condition, and all of them return NO_ERR: an object that cannot be
    // a mount point stays plain and is no failure. Only the missing label is reported.
    struct Case {
        const char *what;
        bool sm_on;
        obj_kind_t kind;
        bool config;
        const char *label;
        const char *log;
    };
    const Case cases[] = {
        {"schema mount off", false, OBJ_KIND_CONTAINER, true, "a", nullptr},
        {"a leaf", true, OBJ_KIND_LEAF, true, "b", nullptr},
        {"state data", true, OBJ_KIND_CONTAINER, false, "c", nullptr},
        {"no label", true, OBJ_KIND_CONTAINER, true, nullptr,
         "\nWarning: Expecting argument value formount-point extension in object 'n"},
    };
    for (const Case &c : cases) {
        // Set again for every row, because the first row turns schema mount off for the whole
        // library.
        qmx_set_sm_enabled(c.sm_on);
        obj_template_t *obj = make(c.kind, c.config ? cfg_ : state_);
        Schema::usage(obj_make_appinfoQ(obj), "yangmnt", "mount-point", c.label);
        LogCapture log(LOG_DEBUG_WARN);
        EXPECT_EQ(obj_setup_mountpoint(obj), NO_ERR) << c.what;
        EXPECT_EQ(obj->flags_three & OBJ_FL3_MOUNT_POINT, 0u) << c.what;
        EXPECT_EQ(obj_sm_rootcb(obj), nullptr) << c.what;
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << c.what << log.text();
        } else {
            EXPECT_EQ(log.text(), "") << c.what;
        }
    }
    // The first row's label must not be left registered either, or a later object using it would
    // be turned away as a duplicate.
    EXPECT_EQ(sm_find_rootcb(X("a"), X("m")), nullptr);
    InternalErrors errors;
    EXPECT_EQ(obj_setup_mountpoint(nullptr), ERR_MISSING_PARAMETER);
}
