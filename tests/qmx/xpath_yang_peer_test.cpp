// Leafref paths and instance-identifier texts over schemas parsed from YANG, with yanglint's
// verdict on the same module or data as the reference.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "qmx_settings.h"
#include "qmxmod.h"
#include "support/run_program.h"
#include "typ.h"
#include "val_simval.h"
#include "xpath_yang.h"

namespace {

using tesk_test::X;

// The schema every case adds one leaf to.
std::string base_body(const std::string &extra) {
    // extra lands inside container top, next to name, k and the list, so a leaf added there
    // reaches them with "../". The node names are those of the schema PathWalk builds in memory,
    // which lets both test files try the same paths.
    return "  container top {\n"
           "    leaf name { type string; }\n"
           "    leaf k { type string; }\n"
           "    leaf x { type uint8; }\n"
           "    list list { key \"k1 k2\";\n"
           "      leaf k1 { type string; } leaf k2 { type string; } leaf leaf { type string; }\n"
           "      leaf-list ll { type string; } leaf v { type string; } }\n"
           "    leaf-list ll-top { type string; }\n"
           "    container state { config false; leaf counter { type uint8; } }\n"
           "    " +
           extra + "\n  }\n";
}

class PathPeer : public yang_module_fixture::ModuleText {
protected:
    void SetUp() override {
        ModuleText::SetUp();
        // the document root that instance identifiers and typedef paths start from
        root_ = obj_new_template(OBJ_KIND_CONTAINER);
        root_->flags |= OBJ_FL_ROOT;
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, root_);
    }
    void TearDown() override {
        // The cache is emptied before the object it points to is freed, and both happen before the
        // base class tears down its own state.
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, nullptr);
        obj_free_template(root_);
        ModuleText::TearDown();
    }

    // yanglint's verdict on a data file for the module: 0 valid.
    int yanglint_data(const std::string &name, const std::string &xml) {
        // The data is checked as configuration, with the mods directory searched for imports. The
        // module itself must already be there as mods/name.yang, so a test loads it before calling
        // this.
        const std::string file = put("data/" + name + ".xml", xml);
        return tesk_test::run_program(
            {"yanglint", "-t", "config", "-p", p("mods"), p("mods/" + name + ".yang"), file});
    }

    obj_template_t *root_ = nullptr;
};

TEST_F(PathPeer, LeafrefPathVerdictsMatchYanglint) {
    // Without yanglint this whole test is skipped, its own verdicts included. The tests below keep
    // their own checks and leave out only the comparison.
    if (!has_yanglint()) {
        GTEST_SKIP() << "yanglint not installed";
    }
    struct Case {
        const char *path;
        // Goes inside the type's braces right after the path statement, hence the leading space
        // and the closing semicolon in the one case that uses it.
        const char *extra;  // more of the leaf's type
        bool ok;
    } cases[] = {
        {"../name", "", true},
        {"/top/name", "", true},
        {"/lr:top/lr:list[lr:k1 = current()/../lr:k]/lr:v", "", true},
        {"/top/list[k1 = current()/../k]/v", "", true},
        {"/top/list[k1 = current()/../list/k1]/v", "", true},
        {"../list/v", "", true},
        {"/top/state/counter", "", false},
        {"/top/state/counter", " require-instance false;", true},
        {"/top/list", "", false},
        {"/top/nope", "", false},
        {"../../../name", "", false},
        {"/top/list[leaf = current()/../k]/v", "", false},
        {"/top/list[k1 = current()/../k][k1 = current()/../name]/v", "", false},
        {"/top/ref", "", false},
        {"/top/list[ll = current()/../k]/v", "", false},
        {"/top/list[k1 = current()/../list]/v", "", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + std::string(c.extra));
        forget();
        // Each case gets a module name of its own, lr1, lr2 and so on, so no case can pick up the
        // file of another.
        const std::string name = "lr" + std::to_string(++n);
        std::string path = c.path;
        // The prefix has to follow the module name. Only the two letters are replaced and the
        // colon stays: in the third case /lr:top/lr:list becomes /lr3:top/lr3:list. The search
        // goes on one character further, and since "lr3:" no longer contains "lr:", the loop ends.
        for (size_t pos = path.find("lr:"); pos != std::string::npos; pos = path.find("lr:", pos + 1)) {
            path.replace(pos, 2, name);
        }
        const std::string leaf = "leaf ref { type leafref { path \"" + path + "\";" + c.extra + " } }";
        const yang_module_fixture::Loaded own = load(name, module(name, base_body(leaf)));
        // Only acceptance is compared, here and with yanglint. The status and message behind each
        // refusal are not looked at, apart from printing the log when the verdict is wrong.
        EXPECT_EQ(own.res == NO_ERR, c.ok) << own.log;
        EXPECT_EQ(yanglint(name) == 0, c.ok);
    }
}

// yanglint accepts a predicate whose right side names the leafref itself; the compiler
// refuses the loop.
TEST_F(PathPeer, PredicateNamingTheLeafrefItselfIsALoop) {
    // Kept out of the table above because the two verdicts differ here, while the table expects
    // the same one from both programs.
    const std::string leaf = "leaf ref { type leafref { path \"/top/list[k1 = current()/../ref]/v\"; } }";
    const yang_module_fixture::Loaded own = load("self", module("self", base_body(leaf)));
    EXPECT_EQ(own.res, ERR_DEFINITION_LOOP_DETECTED) << own.log;
    EXPECT_TRUE(own.logged("path target 'ref' is set to the target object")) << own.log;
}

TEST_F(PathPeer, LeafrefTypedefTakesItsTargetsRange) {
    // r2 is resolved through two leafrefs: /c/y has type r1, whose path /c/x ends on a uint8. Both
    // typedefs must therefore take the range 0 to 255, so 256 is refused and 255 accepted. The
    // values are checked against the typedefs themselves, without going through a leaf that uses
    // them.
    const std::string body =
        "  typedef r1 { type leafref { path \"/c/x\"; require-instance false; } }\n"
        "  typedef r2 { type leafref { path \"/c/y\"; require-instance false; } }\n"
        "  container c { leaf x { type uint8; } leaf y { type r1; } leaf z { type r2; } }\n";
    const yang_module_fixture::Loaded own = load("tr", module("tr", body));
    ASSERT_EQ(own.res, NO_ERR) << own.log;
    const char *types[] = {"r1", "r2"};
    for (const char *t : types) {
        SCOPED_TRACE(t);
        typ_template_t *typ = qmx_find_type(own.mod, X(t), true);
        ASSERT_NE(typ, nullptr);
        EXPECT_EQ(val_simval_ok_max3(&typ->typdef, X("256"), nullptr, own.mod, false, false, false),
                  ERR_VALUE_NOT_IN_RANGE);
        EXPECT_EQ(val_simval_ok_max3(&typ->typdef, X("255"), nullptr, own.mod, false, false, false), NO_ERR);
    }
    if (has_yanglint()) {
        // z is of type r2. No y exists in this data and x is 1, so 255 can pass only because
        // require-instance is false; what refuses 256 is the range alone.
        EXPECT_NE(yanglint_data("tr", "<c xmlns=\"urn:t:tr\"><x>1</x><z>256</z></c>"), 0);
        EXPECT_EQ(yanglint_data("tr", "<c xmlns=\"urn:t:tr\"><x>1</x><z>255</z></c>"), 0);
    }
}

TEST_F(PathPeer, InstanceIdentifierTextsMatchYanglint) {
    // With require-instance false the verdict depends on the text and the schema only. The list
    // entries the texts name need not exist, which is why a data file with nothing but iid is
    // enough for yanglint.
    const std::string leaf = "leaf iid { type instance-identifier { require-instance false; } }";
    const yang_module_fixture::Loaded own = load("ii", module("ii", base_body(leaf)));
    ASSERT_EQ(own.res, NO_ERR) << own.log;
    obj_template_t *top = obj_find_template_top(own.mod, X("ii"), X("top"));
    ASSERT_NE(top, nullptr);
    obj_template_t *iid = obj_find_child(top, X("ii"), X("iid"));
    ASSERT_NE(iid, nullptr);
    struct Case {
        const char *text;
        bool ok;
    } cases[] = {
        {"/ii:top/ii:name", true},
        {"/ii:top/ii:list[ii:k1='a'][ii:k2='b']/ii:leaf", true},
        {"/ii:top/ii:list[ii:k2='b'][ii:k1='a']", true},
        {"/ii:top/ii:ll-top[.='x']", true},
        {"/ii:top/ii:list/ii:leaf", false},
        {"/ii:top/ii:list[ii:k1='a']/ii:leaf", false},
        {"/ii:top/ii:list[ii:k1='a'][ii:k2='b'][ii:leaf='c']/ii:leaf", false},
        {"/ii:top/ii:list[.='x']", false},
        {"/ii:top/ii:list[ii:k1='a'][ii:ll='x']/ii:leaf", false},
        {"/ii:top/ii:nope", false},
        {"/ii:top/ii:list[ii:k1='a'][ii:k1='b']", false},
    };
    const bool lint = has_yanglint();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(val_simval_ok_max3(obj_get_typdef(iid), X(c.text), nullptr, own.mod, false, false, false) ==
                      NO_ERR,
                  c.ok);
        if (lint) {
            // The prefix ii is declared on the iid element itself, since yanglint resolves the
            // names in the value by the declarations in scope there. Our own check above takes the
            // prefix from the module instead.
            const std::string xml =
                std::string("<top xmlns=\"urn:t:ii\"><iid xmlns:ii=\"urn:t:ii\">") + c.text + "</iid></top>";
            EXPECT_EQ(yanglint_data("ii", xml) == 0, c.ok);
        }
    }
}

TEST_F(PathPeer, LeafrefClassesOfParsedLeaves) {
    // The three leafrefs differ in the shape of their path: relative, absolute, and absolute with
    // a predicate. The predicate decides over the leading slash, as inst is classed as an instance
    // path and not as a global one.
    const std::string body =
        "  container top {\n"
        "    leaf name { type string; } leaf k { type string; }\n"
        "    list list { key k1; leaf k1 { type string; } leaf v { type string; } }\n"
        "    leaf local { type leafref { path \"../name\"; } }\n"
        "    leaf global { type leafref { path \"/top/name\"; } }\n"
        "    leaf inst { type leafref { path \"/top/list[k1 = current()/../k]/v\"; } }\n"
        "  }\n";
    const yang_module_fixture::Loaded own = load("cls", module("cls", body));
    ASSERT_EQ(own.res, NO_ERR) << own.log;
    obj_template_t *top = obj_find_template_top(own.mod, X("cls"), X("top"));
    ASSERT_NE(top, nullptr);
    const struct {
        const char *leaf;
        uint32_t cls;
    } cases[] = {
        {"local", LEAFREF_CLASS_LOCAL}, {"global", LEAFREF_CLASS_GLOBAL}, {"inst", LEAFREF_CLASS_INSTANCE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.leaf);
        obj_template_t *leaf = obj_find_child(top, X("cls"), X(c.leaf));
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(obj_get_leafref_class(leaf), c.cls);
    }
}

// Each of the first 64 keys has its own mark, also in a list read from YANG.
TEST_F(PathPeer, FortyKeyListParsedFromYang) {
    std::string keys;
    std::string leaves;
    // Builds the key statement "k1 k2 ... k40" and the matching leaves in the same round, so the
    // two cannot drift apart.
    for (int i = 1; i <= 40; ++i) {
        keys += (i > 1 ? " k" : "k") + std::to_string(i);
        leaves += " leaf k" + std::to_string(i) + " { type string; }";
    }
    const std::string body = "  list big { key \"" + keys + "\";" + leaves + " }\n";
    const yang_module_fixture::Loaded own = load("forty", module("forty", body));
    ASSERT_EQ(own.res, NO_ERR) << own.log;
    // k33 comes 32 places after k1, so the pair would look like a repeat if only 32 marks were
    // kept. The last case makes sure that a real repeat is still caught.
    const struct {
        const char *text;
        status_t res;
    } cases[] = {
        {"/forty:big[forty:k1='a'][forty:k33='b']", NO_ERR},
        {"/forty:big[forty:k33='a'][forty:k1='b'][forty:k40='c']", NO_ERR},
        {"/forty:big[forty:k1='a'][forty:k1='b']", ERR_EXTRA_PARAMETER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        xpath_pcb_t *pcb = xpath_new_pcb(X(c.text), nullptr);
        ASSERT_EQ(xpath_yang_parse_path_full(nullptr, nullptr, XP_SRC_SCHEMA_INSTANCEID, pcb, false, false,
                                             nullptr),
                  NO_ERR);
        obj_template_t *target = nullptr;
        // Passing true asks for the schema form, in which keys may be missing. The first case
        // gives only 2 of the 40 and must still be accepted.
        EXPECT_EQ(xpath_yang_validate_path(nullptr, root_, pcb, true, &target, false, false), c.res);
        xpath_free_pcb(pcb);
    }
}

// Leafrefs inside rpc and action input and output step over the input or output node.
TEST_F(PathPeer, LeafrefsInRpcsAndActions) {
    // The input node takes no step of its own. From leaf up, the first ".." of ../../name leads to
    // act and the second to item, where name is found; if input counted, the path would end at
    // act, which has no such child. For the same reason ../a from r still finds its sibling in the
    // input.
    const std::string body =
        "  container top { list item { key name; leaf name { type string; }\n"
        "    action act { input { leaf a { type string; }\n"
        "      leaf r { type leafref { path \"../a\"; } }\n"
        "      leaf up { type leafref { path \"../../name\"; } } } } } }\n"
        "  rpc go { input { leaf a { type uint8; } leaf r { type leafref { path \"../a\"; } }\n"
        "      leaf t { type leafref { path \"/top/item/name\"; } } }\n"
        "    output { leaf o { type leafref { path \"/top/item/name\"; } } } }\n";
    const yang_module_fixture::Loaded own = load("rp", module("rp", body));
    ASSERT_EQ(own.res, NO_ERR) << own.log;
    if (has_yanglint()) {
        EXPECT_EQ(yanglint("rp"), 0);
    }
    obj_template_t *item =
        obj_find_child(obj_find_template_top(own.mod, X("rp"), X("top")), X("rp"), X("item"));
    ASSERT_NE(item, nullptr);
    obj_template_t *name = obj_find_child(item, X("rp"), X("name"));
    // input and output are looked up without a module name, unlike the nodes that the module text
    // defines.
    obj_template_t *actin = obj_find_child(obj_find_child(item, X("rp"), X("act")), nullptr, X("input"));
    obj_template_t *go = obj_find_template_top(own.mod, X("rp"), X("go"));
    ASSERT_NE(go, nullptr);
    obj_template_t *goin = obj_find_child(go, nullptr, X("input"));
    obj_template_t *goout = obj_find_child(go, nullptr, X("output"));
    ASSERT_TRUE(actin && goin && goout);
    const struct {
        obj_template_t *io;
        const char *leaf;
        obj_template_t *target;
    } cases[] = {
        {actin, "r", obj_find_child(actin, X("rp"), X("a"))},
        {actin, "up", name},
        {goin, "r", obj_find_child(goin, X("rp"), X("a"))},
        {goin, "t", name},
        {goout, "o", name},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.leaf);
        obj_template_t *leaf = obj_find_child(c.io, X("rp"), X(c.leaf));
        ASSERT_NE(leaf, nullptr);
        // Without this check a failed lookup and an unbound leafref would both be null and compare
        // as equal.
        ASSERT_NE(c.target, nullptr);
        EXPECT_EQ(obj_get_leafref_targobj(leaf), c.target);
    }
    // From an output, "../../input" is no path: the input is no data node of the rpc.
    const std::string bad =
        "  rpc go { input { leaf a { type uint8; } }\n"
        "    output { leaf o { type leafref { path \"../../input/a\"; } } } }\n";
    EXPECT_NE(load("rpbad", module("rpbad", bad)).res, NO_ERR);
    if (has_yanglint()) {
        EXPECT_NE(yanglint("rpbad"), 0);
    }
}

// Paths written in a submodule name the nodes of the module it belongs to, by its prefix or
// without one.
TEST_F(PathPeer, LeafrefsWrittenInASubmodule) {
    // The submodule file must be there before sm is loaded, since the include statement has to
    // find it. Leaf s climbs out of other to the top level and goes down into top, a container
    // that only the main module defines.
    write("sm-sub",
          "submodule sm-sub {\n  yang-version 1.1;\n  belongs-to sm { prefix sm; }\n  revision 2020-01-01;\n"
          "  container other {\n"
          "    leaf r { type leafref { path \"/sm:top/sm:x\"; } }\n"
          "    leaf s { type leafref { path \"../../top/x\"; } }\n"
          "    leaf y { type uint8; }\n"
          "    leaf t { type leafref { path \"../y\"; } } }\n}\n");
    const yang_module_fixture::Loaded own = load(
        "sm", module("sm", "  container top { leaf x { type uint8; } }\n", "1.1", "  include sm-sub;\n"));
    ASSERT_EQ(own.res, NO_ERR) << own.log;
    if (has_yanglint()) {
        EXPECT_EQ(yanglint("sm"), 0);
    }
    obj_template_t *top = obj_find_template_top(own.mod, X("sm"), X("top"));
    // other is written in the submodule, but it is found from the main module and under the main
    // module's name.
    obj_template_t *other = obj_find_template_top(own.mod, X("sm"), X("other"));
    ASSERT_TRUE(top && other);
    obj_template_t *x = obj_find_child(top, X("sm"), X("x"));
    const struct {
        const char *leaf;
        obj_template_t *target;
    } cases[] = {{"r", x}, {"s", x}, {"t", obj_find_child(other, X("sm"), X("y"))}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.leaf);
        obj_template_t *leaf = obj_find_child(other, X("sm"), X(c.leaf));
        ASSERT_NE(leaf, nullptr);
        ASSERT_NE(c.target, nullptr);
        EXPECT_EQ(obj_get_leafref_targobj(leaf), c.target);
    }
}

// A grouping of another module: its unprefixed names follow the nodes into the using module,
// its prefixed names keep the grouping module's imports.
TEST_F(PathPeer, GroupingPathsUsedFromAnotherModule) {
    // Written first so that the import in gb can find it. Leaf r uses no prefix and must follow
    // the nodes copied into c, while b names ga:box and must stay with the container in ga, for
    // which gb has no counterpart.
    write("ga", module("ga",
                       "  container box { leaf id { type string; } }\n"
                       "  grouping g { leaf x { type uint8; }\n"
                       "    leaf r { type leafref { path \"../x\"; } }\n"
                       "    leaf b { type leafref { path \"/ga:box/ga:id\"; } } }\n"));
    const yang_module_fixture::Loaded own =
        load("gb", module("gb", "  container c { uses ga:g; }\n", "1.1", "  import ga { prefix ga; }\n"));
    ASSERT_EQ(own.res, NO_ERR) << own.log;
    if (has_yanglint()) {
        EXPECT_EQ(yanglint("gb"), 0);
    }
    obj_template_t *c = obj_find_template_top(own.mod, X("gb"), X("c"));
    // ga was never loaded by name here; it is present because gb imports it.
    qmx_module_t *ga = qmx_find_module(X("ga"), nullptr);
    ASSERT_TRUE(c && ga);
    obj_template_t *box = obj_find_template_top(ga, X("ga"), X("box"));
    ASSERT_NE(box, nullptr);
    const struct {
        const char *leaf;
        obj_template_t *target;
    } cases[] = {{"r", obj_find_child(c, X("gb"), X("x"))}, {"b", obj_find_child(box, X("ga"), X("id"))}};
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.leaf);
        // Both leaves are looked up under gb, since uses gives the copied nodes the namespace of
        // the using module, even where the target stays in ga.
        obj_template_t *leaf = obj_find_child(c, X("gb"), X(cs.leaf));
        ASSERT_NE(leaf, nullptr);
        ASSERT_NE(cs.target, nullptr);
        EXPECT_EQ(obj_get_leafref_targobj(leaf), cs.target);
    }
}

// A leafref typedef of another module: its unprefixed names are the using module's nodes, as
// yanglint takes them, though the typedef's module has nodes of the same names.
TEST_F(PathPeer, TypedefPathsUsedFromAnotherModule) {
    write("ta", module("ta",
                       "  container box { leaf id { type string; } }\n"
                       "  typedef ref { type leafref { path \"/box/id\"; } }\n"));
    // Both modules have /box/id, as a string in ta and a uint8 in tb, so a path bound in the wrong
    // module would still resolve. The type is what tells the two apart.
    const yang_module_fixture::Loaded own = load(
        "tb",
        module("tb",
               "  container box { leaf id { type uint8; } }\n  container c { leaf r { type ta:ref; } }\n",
               "1.1", "  import ta { prefix ta; }\n"));
    ASSERT_EQ(own.res, NO_ERR) << own.log;
    if (has_yanglint()) {
        EXPECT_EQ(yanglint("tb"), 0);
    }
    obj_template_t *c = obj_find_template_top(own.mod, X("tb"), X("c"));
    obj_template_t *box = obj_find_template_top(own.mod, X("tb"), X("box"));
    ASSERT_TRUE(c && box);
    obj_template_t *r = obj_find_child(c, X("tb"), X("r"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(obj_get_leafref_targobj(r), obj_find_child(box, X("tb"), X("id")));
    // The string leaf in ta would accept this text. A range error shows that the value is checked
    // against the uint8 of tb.
    EXPECT_EQ(val_simval_ok_max3(obj_get_typdef(r), X("256"), nullptr, own.mod, false, false, false),
              ERR_VALUE_NOT_IN_RANGE);
}

// Every leafref leaf of a module's data tree (rpcs and notifications included) with a target.
void count_leafrefs(obj_template_t *obj, int *total, std::string *unbound) {
    // Goes depth first through everything below obj, but does not look at obj itself, so the
    // caller has to check a top-level leafref on its own. Names of unbound leaves are appended to
    // unbound, each with a space in front, while total counts bound and unbound ones alike.
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        if (obj_is_augment(child) || obj_is_uses(child)) {
            continue;  // templates only: their copies in the tree are checked where they are
        }
        if (obj_is_leafy(child) && obj_get_basetype(child) == QMX_BT_LEAFREF) {
            ++*total;
            if (!obj_get_leafref_targobj(child)) {
                *unbound += " " + std::string(tesk_test::S(obj_get_name(child)));
            }
        }
        count_leafrefs(child, total, unbound);
    }
}

// Leafref-heavy modules of the shared IETF collection, when it is there beside the project:
// they load, and every leafref leaf of their trees is bound to its target.
TEST_F(PathPeer, SharedIetfLeafrefsAreBound) {
    const std::filesystem::path shared = shared_ietf_dir();
    if (!std::filesystem::is_directory(shared)) {
        GTEST_SKIP() << "no shared IETF modules at " << shared.string();
    }
    forget();
    restart_on(shared);
    for (const char *name : {"ietf-interfaces", "ietf-ipv4-unicast-routing", "ietf-ipv6-unicast-routing",
                             "ietf-netconf-acm", "ietf-system", "ietf-hardware"}) {
        SCOPED_TRACE(name);
        // Warnings are captured as well, because the check for failed paths below reads the log of
        // a load that has already succeeded.
        const yang_module_fixture::Loaded own = load_file(name, LOG_DEBUG_WARN);
        ASSERT_EQ(own.res, NO_ERR) << own.log;
        EXPECT_FALSE(own.logged("path failed")) << own.log;
    }
    // The augments of the routing modules put their leafrefs into ietf-routing's tree.
    for (const char *name : {"ietf-interfaces", "ietf-routing", "ietf-hardware"}) {
        SCOPED_TRACE(name);
        // ietf-routing is not in the list loaded above. It is present because the two unicast
        // routing modules import it.
        qmx_module_t *mod = qmx_find_module(X(name), nullptr);
        ASSERT_NE(mod, nullptr);
        int total = 0;
        std::string unbound;
        for (obj_template_t *top = dlq_firstRec<obj_template_t>(&mod->datadefQ); top;
             top = dlq_nextRec(top)) {
            if (obj_is_augment(top) || obj_is_uses(top)) {
                continue;
            }
            // count_leafrefs starts below top, so a leafref that is itself at the top level is
            // checked here. It does not add to total.
            if (obj_is_leafy(top) && obj_get_basetype(top) == QMX_BT_LEAFREF &&
                !obj_get_leafref_targobj(top)) {
                unbound += " " + std::string(tesk_test::S(obj_get_name(top)));
            }
            count_leafrefs(top, &total, &unbound);
        }
        EXPECT_EQ(unbound, "");
        // Keeps the check above from passing on nothing: if the traversal found no leafref at all,
        // unbound would be empty too.
        EXPECT_GT(total, 0);
    }
}

}  // namespace
