// Schema object handles, recorded value trees and the text of one value: the objects and
// values come from small modules loaded through the module loader and documents read by the
// XML reader; list values the reader never makes are built by hand.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api-object.h"
#include "api-status.h"
#include "mgr/api_test_util.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_list.h"
#include "support/test_util.h"

namespace {

using api_test::failure_of;
using api_test::shown;
using tesk::optstring;
using tesk::RecordedSessionObject;
using tesk::SessionObject;
using tesk::valueText;
using tesk::xstring;
using tesk_test::X;

// Keeps a value without text apart from one whose text is empty: "(not valid)" against two bare
// quotes.
std::string text_of(const optstring &value) {
    return value.valid() ? "'" + *value + "'" : "(not valid)";
}

// The container has a leaf for each kind of value whose text is tested, and the leaf "speed"
// carries every descriptive statement the handles can return. The order of the definitions
// matters, because the children are compared with it. The qmx prefix on the password mark is bound
// by the import given in SetUp.
const char *kBody = R"(
  identity base-id;
  identity blue { base base-id; }
  container top {
    description "The top.";
    leaf secret { type string; qmx:password; }
    leaf plain { type string; }
    leaf flag { type empty; }
    leaf on { type boolean; }
    leaf small { type int8; }
    leaf big { type uint64; }
    leaf dec { type decimal64 { fraction-digits 2; } }
    leaf blob { type binary; }
    leaf color { type enumeration { enum red; enum green; enum blue; } }
    leaf perms { type bits { bit read; bit write; bit exec; } }
    leaf shade { type identityref { base base-id; } }
    leaf speed {
      type uint32;
      units "mbit/s";
      default 10;
      description "Line speed.";
      reference "RFC 0";
    }
    container inner { leaf x { type string; } }
  })";

// Each leaf of kBody gets a value. The one for "big" is the largest a uint64 can hold, so reading
// it as signed would show. The prefix in "shade" is declared on that element, since the value
// itself refers to it.
const char *kDoc =
    "<top xmlns=\"urn:t:o\"><secret>hunter2</secret><plain>text</plain><flag/><on>true</on>"
    "<small>-5</small><big>18446744073709551615</big><dec>3.14</dec>"
    "<blob>AAECAwQFBgcICQoLDA0ODw==</blob><color>green</color><perms>read exec</perms>"
    "<shade xmlns:o=\"urn:t:o\">o:blue</shade><speed>100</speed><inner><x>y</x></inner></top>";

class Objects : public yang_module_fixture::WithGenericRoot {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WithGenericRoot::SetUp());
        // The import is passed separately from the body; without it the qmx:password statement in
        // kBody has no prefix to resolve.
        const auto loaded = load("o", module("o", kBody, "1.1", "  import tesk-qmx { prefix qmx; }\n"));
        ASSERT_EQ(loaded.res, NO_ERR) << loaded.log;
        mod_ = loaded.mod;
        top_ = qmx_find_object(mod_, X("top"));
        ASSERT_NE(top_, nullptr);
    }
    void TearDown() override {
        // The value tree goes before the base class tears down, because its nodes refer to objects
        // of the loaded module.
        val_free_value(root_);
        WithGenericRoot::TearDown();
    }

    // The document's top node, read under the generic root (freed with the fixture).
    val_value_t *read_top() {
        // The result is borrowed from root_, which owns the tree. Call this once in a test: root_
        // remembers only the latest tree, and only that one is freed.
        root_ = read_under_root(mod_, "top", kDoc);
        return root_ ? val_get_first_child(root_) : nullptr;
    }

    qmx_module_t *mod_ = nullptr;
    obj_template_t *top_ = nullptr;
    val_value_t *root_ = nullptr;
};

TEST_F(Objects, TextsTypesAndEnumNamesComeFromTheSchema) {
    const SessionObject top(top_);
    EXPECT_EQ(shown(top.name()), "'top'");
    EXPECT_EQ(shown(top.keyword()), "'container'");
    // Descriptions and references are kept only when the library saves them.
    const auto kept = [](const char *text) {
        return qmx_get_save_descriptions() ? "'" + std::string(text) + "'" : "(null)";
    };
    EXPECT_EQ(shown(top.description()), kept("The top."));
    EXPECT_EQ(shown(top.moduleName()), "'o'");
    EXPECT_EQ(shown(top.moduleVersion()), "'2020-01-01'");
    // A container has no type, and its accessors differ in how they say so: the type name is the
    // empty text, the units are null and the list of names is empty. None of them throws, as that
    // is kept for invalid handles.
    EXPECT_EQ(top.baseType(), QMX_BT_NONE);
    EXPECT_EQ(top.baseTypeName(), xstring()) << "no type: the empty text, not null";
    EXPECT_FALSE(top.baseTypeName().isNull());
    EXPECT_TRUE(top.enumNames().empty());
    EXPECT_TRUE(top.units().isNull());

    const SessionObject speed = top.child("speed");
    ASSERT_TRUE(speed.isValid());
    EXPECT_EQ(shown(speed.units()), "'mbit/s'");
    // The default comes back as the text from the schema, not as a number.
    EXPECT_EQ(shown(speed.defaultValue()), "'10'");
    EXPECT_EQ(shown(speed.reference()), kept("RFC 0"));
    EXPECT_EQ(shown(speed.description()), kept("Line speed."));
    EXPECT_EQ(shown(speed.typeName()), "'uint32'");
    EXPECT_EQ(speed.baseType(), QMX_BT_UINT32);
    EXPECT_EQ(shown(speed.baseTypeName()), "'uint32'");

    struct Case {
        const char *leaf;
        qmx_btype_t btyp;
        std::vector<xstring> names;
    };
    // Enums and bits both give their names in the order of the schema; for a string the list is
    // empty.
    for (const Case &c : std::vector<Case>{{"color", QMX_BT_ENUM, {"red", "green", "blue"}},
                                           {"perms", QMX_BT_BITS, {"read", "write", "exec"}},
                                           {"plain", QMX_BT_STRING, {}}}) {
        const SessionObject leaf = top.child(c.leaf);
        ASSERT_TRUE(leaf.isValid()) << c.leaf;
        EXPECT_EQ(leaf.baseType(), c.btyp) << c.leaf;
        EXPECT_EQ(leaf.enumNames(), c.names) << c.leaf;
    }
}

TEST_F(Objects, ChildrenComeInOrderAndRepeatedLookupsShareTheirRecord) {
    const SessionObject top(top_);
    std::vector<std::string> names;
    for (const SessionObject &child : top.children()) {
        names.push_back(child.name().str());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"secret", "plain", "flag", "on", "small", "big", "dec", "blob",
                                               "color", "perms", "shade", "speed", "inner"}));
    // An unknown name and a null name both give an invalid handle. It is the next operation on
    // that handle that throws, so a chain of child() calls fails one step after the wrong name.
    EXPECT_FALSE(top.child("missing").isValid()) << "no such child: invalid, no throw";
    EXPECT_FALSE(top.child(nullptr).isValid());

    SessionObject first = top.child("inner");
    const SessionObject second = top.child("inner");
    // Separate lookups of one child lead to one shared record, and children() hands out the same
    // records: "inner" is the last child, so back() must match it.
    EXPECT_TRUE(first.sameRecord(second));
    EXPECT_TRUE(first.sameRecord(top.children().back()));
    EXPECT_FALSE(first.sameRecord(top.child("plain")));
    // The record lives as long as one handle does. With first gone, second keeps it, and a new
    // lookup must find it rather than make another.
    first = SessionObject();
    EXPECT_TRUE(second.sameRecord(top.child("inner"))) << "one handle still holds the record";
    EXPECT_EQ(shown(second.child("x").name()), "'x'");
}

TEST_F(Objects, AChildKeepsItsParentAndItsOwnerAlive) {
    // The owner can be any shared object, as the handle only keeps it alive; an int is enough to
    // watch that.
    auto owner = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = owner;
    SessionObject top(top_, owner);
    owner.reset();
    // The handle for "inner" is a temporary and is gone after this line, so x has to hold it, and
    // through it the top, on its own.
    SessionObject x = top.child("inner").child("x");
    top = SessionObject();
    EXPECT_FALSE(watch.expired()) << "the child holds its parents, the top holds the owner";
    EXPECT_EQ(shown(x.name()), "'x'");
    // Letting the last child go must release the whole chain up to the owner; a cycle between
    // parent and child would keep it alive.
    x = SessionObject();
    EXPECT_TRUE(watch.expired());
}

TEST_F(Objects, NewObjectsAreOwnedNamedOrRefused) {
    // This constructor makes a new object template that belongs to no loaded module and has no
    // children yet.
    const SessionObject named(OBJ_KIND_CONTAINER, "made");
    EXPECT_EQ(shown(named.name()), "'made'");
    EXPECT_EQ(shown(named.keyword()), "'container'");
    EXPECT_TRUE(named.children().empty());

    // A null name is accepted and leaves the object unnamed but valid. Whether the name then reads
    // as null or as empty is left open here.
    const SessionObject unnamed(OBJ_KIND_LEAF, nullptr);
    EXPECT_TRUE(unnamed.isValid());
    EXPECT_TRUE(unnamed.name().isNull() || unnamed.name().empty());

    // A kind without a name of its own: the library refuses the name and the object goes.
    const auto refused = failure_of([] { SessionObject(OBJ_KIND_USES, "u"); });
    EXPECT_EQ(refused.first, INFO_OPERATION_SKIPPED);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the message is the library's own text for the status.
    EXPECT_EQ(refused.second.rfind("failed to name new SessionObject ('", 0), 0u) << refused.second;
    // The value 99 is no known kind, so no template is made at all and the failure comes from the
    // creating step, not from the naming step above.
    EXPECT_EQ(failure_of([] { SessionObject(static_cast<obj_kind_t>(99), "x"); }),
              std::make_pair(ERR_INT_MALLOC_FAILED,
                             std::string("failed to create new SessionObject template ('malloc failed')")));
    EXPECT_FALSE(SessionObject(nullptr).isValid());
}

TEST(InvalidHandles, EveryOperationThrowsNamingTheClass) {
    const SessionObject object;
    // Every call goes through the same check for a valid handle, so status and message are the
    // same for each, and the index in the output tells which one differed.
    const std::vector<std::function<void()>> object_ops{
        [&] { object.checkValid(); },    [&] { object.name(); },         [&] { object.typeName(); },
        [&] { object.keyword(); },       [&] { object.description(); },  [&] { object.altDescription(); },
        [&] { object.reference(); },     [&] { object.defaultValue(); }, [&] { object.moduleName(); },
        [&] { object.moduleVersion(); }, [&] { object.units(); },        [&] { object.baseType(); },
        [&] { object.baseTypeName(); },  [&] { object.enumNames(); },    [&] { object.child("x"); },
        [&] { object.children(); },
    };
    for (std::size_t i = 0; i < object_ops.size(); i++) {
        EXPECT_EQ(
            failure_of(object_ops[i]),
            std::make_pair(ERR_NOT_FOUND, std::string("tried to use invalid SessionObject ('not found')")))
            << "operation " << i;
    }
    const RecordedSessionObject recorded;
    // The recorded class reports the same status but its own name, which tells a caller which of
    // the two kinds of handle was invalid.
    const std::vector<std::function<void()>> recorded_ops{
        [&] { recorded.checkValid(); }, [&] { recorded.name(); },      [&] { recorded.baseType(); },
        [&] { recorded.value(); },      [&] { recorded.enumNames(); }, [&] { recorded.parent(); },
        [&] { recorded.children(); },
    };
    for (std::size_t i = 0; i < recorded_ops.size(); i++) {
        EXPECT_EQ(failure_of(recorded_ops[i]),
                  std::make_pair(ERR_NOT_FOUND,
                                 std::string("tried to use invalid RecordedSessionObject ('not found')")))
            << "operation " << i;
    }
}

TEST_F(Objects, ValueTextOfEveryLeafTheReaderMakes) {
    val_value_t *top = read_top();
    ASSERT_NE(top, nullptr);
    struct Case {
        const char *leaf;
        const char *text;  // nullptr: not valid
    };
    // A password leaf gives four stars whatever its length: "hunter2" has seven characters. A
    // binary leaf gives its size in place of its content; 24 base64 characters with two of padding
    // stand for 16 bytes. The empty leaf "flag" is present, so its text is valid and empty.
    for (const Case &c : std::vector<Case>{{"secret", "****"},
                                           {"plain", "text"},
                                           {"flag", ""},
                                           {"on", "true"},
                                           {"small", "-5"},
                                           {"big", "18446744073709551615"},
                                           {"dec", "3.14"},
                                           {"blob", "16-byte binary string"},
                                           {"color", "green"},
                                           {"perms", "read exec"},
                                           {"shade", "o:blue"},
                                           {"speed", "100"}}) {
        const val_value_t *leaf = val_find_child_name(top, X(c.leaf));
        ASSERT_NE(leaf, nullptr) << c.leaf;
        // The expected text passes through the same helper, so a value that is not valid cannot be
        // taken for an empty one.
        EXPECT_EQ(text_of(valueText(leaf)), text_of(optstring(c.text))) << c.leaf;
    }
    // Containers have no text, and asking for it throws instead of giving a value that is not
    // valid. Code that walks a tree has to tell the two apart by type first.
    const val_value_t *inner = val_find_child_name(top, X("inner"));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(
        failure_of([&] { valueText(inner); }),
        std::make_pair(ERR_INT_INVALID_VALUE, std::string("unimplemented btyp ('invalid internal value')")));
    EXPECT_EQ(failure_of([&] { valueText(top); }).second, "unimplemented btyp ('invalid internal value')");
}

// A value of the list type whose members are set by fill; freed with the holder.
struct ListValue {
    // The fill function gets each new member and its index and sets the part of the union that
    // fits the member type.
    ListValue(qmx_btype_t btyp, qmx_btype_t member, const std::function<void(qmx_lmem_t *, int)> &fill,
              int count)
        : val(val_new_value()) {
        val->btyp = btyp;
        // The value has a type of its own and the list has a second one for its members. They
        // differ for QMX_BT_SLIST, where the members may be strings or numbers, and are the same
        // for bits.
        qmx_init_list(&val->v.list, member);
        for (int i = 0; i < count; i++) {
            qmx_lmem_t *mem = qmx_new_lmem();
            fill(mem, i);
            // Members are queued at the end in index order, which is the order their texts appear
            // in. From here they belong to the value.
            dlq_enque(&mem->qhdr, &val->v.list.memQ);
        }
    }
    // Frees the members along with the value, going by the types set at that time, so a test that
    // changes a type must set it back first.
    ~ListValue() { val_free_value(val); }
    // Two holders of one value would free it twice.
    ListValue(const ListValue &) = delete;
    ListValue &operator=(const ListValue &) = delete;
    val_value_t *val;
};

// String members are freed with their value, so they need a heap copy; a literal must not be put
// there. A null stays null, which lets the tables below include missing strings.
xmlChar *dup(const char *text) {
    return text ? xml_strdup(X(text)) : nullptr;
}

TEST(ValueText, ListMembersJoinedByBlanks) {
    // A null string inside a list is shown as a pair of quotes, so the number of members can still
    // be seen: a, "" and b.
    const char *strings[] = {"a", nullptr, "b"};
    const ListValue slist(
        QMX_BT_SLIST, QMX_BT_STRING, [&](qmx_lmem_t *m, int i) { m->val.str = dup(strings[i]); }, 3);
    EXPECT_EQ(text_of(valueText(slist.val)), "'a \"\" b'");

    const ListValue empty(
        QMX_BT_SLIST, QMX_BT_STRING, [](qmx_lmem_t *, int) {}, 0);
    EXPECT_EQ(text_of(valueText(empty.val)), "''") << "an empty list is the valid empty text";

    // A negative number shows that members are read through the signed field of the union.
    const int32_t numbers[] = {7, -1};
    const ListValue ints(
        QMX_BT_SLIST, QMX_BT_INT32, [&](qmx_lmem_t *m, int i) { m->val.num.i = numbers[i]; }, 2);
    EXPECT_EQ(text_of(valueText(ints.val)), "'7 -1'");

    const ListValue bools(
        QMX_BT_SLIST, QMX_BT_BOOLEAN, [](qmx_lmem_t *m, int i) { m->val.boo = i == 0; }, 2);
    EXPECT_EQ(text_of(valueText(bools.val)), "'true false'");

    // Enum names are only pointed at, not copied as the strings above are. A null name is shown as
    // a pair of quotes here, although a single enum value without a name is not valid.
    const char *enums[] = {"up", nullptr};
    const ListValue enu(
        QMX_BT_SLIST, QMX_BT_ENUM, [&](qmx_lmem_t *m, int i) { m->val.enu.name = X(enums[i]); }, 2);
    EXPECT_EQ(text_of(valueText(enu.val)), "'up \"\"'");

    // A bit without a name ends the text there.
    const char *bits[] = {"r", nullptr, "x"};
    // Bits treat a missing name differently from strings and enums: "x" is never reached, and no
    // quotes stand in for the gap.
    const ListValue bit(
        QMX_BT_BITS, QMX_BT_BITS, [&](qmx_lmem_t *m, int i) { m->val.bit.name = X(bits[i]); }, 3);
    EXPECT_EQ(text_of(valueText(bit.val)), "'r'");

    // A member still held as the word it was read as is that word.
    const ListValue raw(
        QMX_BT_BITS, QMX_BT_BITS,
        [](qmx_lmem_t *m, int) {
            // The list is typed as bits, but the raw flag says that the string field is the one in
            // use. Without the flag the bit name would be read from the union instead.
            m->val.str = dup("word");
            m->flags |= QMX_FL_LMEM_RAW;
        },
        1);
    EXPECT_EQ(text_of(valueText(raw.val)), "'word'");

    const ListValue odd(
        QMX_BT_SLIST, QMX_BT_STRING, [](qmx_lmem_t *, int) {}, 1);
    // The type is changed only after the list was built as strings, because binary members are a
    // kind that the text of a list does not cover.
    odd.val->v.list.btyp = QMX_BT_BINARY;
    EXPECT_EQ(failure_of([&] { valueText(odd.val); }),
              std::make_pair(ERR_INT_INVALID_VALUE, std::string("invalid lbtyp ('invalid internal value')")));
    // Back to the type the member was made with, so that the holder frees it as a string.
    odd.val->v.list.btyp = QMX_BT_STRING;
}

TEST(ValueText, ValuesWithoutTextAndUnknownTypes) {
    val_value_t *val = val_new_value();
    EXPECT_FALSE(valueText(val).valid()) << "no type";
    EXPECT_FALSE(valueText(nullptr).valid());

    // One value is given type after type without filling it in, so each case reads a field that is
    // still unset. A missing text is reported as not valid rather than as empty or as an error.
    val->btyp = QMX_BT_STRING;
    EXPECT_FALSE(valueText(val).valid()) << "a NULL string";
    val->btyp = QMX_BT_ENUM;
    EXPECT_FALSE(valueText(val).valid()) << "a NULL enum name";
    val->btyp = QMX_BT_EMPTY;
    EXPECT_FALSE(valueText(val).valid()) << "an empty leaf not set";

    val->btyp = QMX_BT_IDREF;
    EXPECT_FALSE(valueText(val).valid()) << "an identity without a name";
    // The name is a heap copy because it is freed with the value while the type is an identity.
    val->v.idref.name = dup("bare");
    EXPECT_EQ(text_of(valueText(val)), "'bare'") << "no namespace: the name alone";

    // A number outside the known types gives "illegal" and the number itself, while a known type
    // that has no text, such as a container, gives "unimplemented".
    val->btyp = static_cast<qmx_btype_t>(40);
    EXPECT_EQ(
        failure_of([&] { valueText(val); }),
        std::make_pair(ERR_INT_INVALID_VALUE, std::string("illegal btyp (40) ('invalid internal value')")));
    // The type must again match the field that was filled, or freeing the value would not release
    // the name set above.
    val->btyp = QMX_BT_IDREF;
    val_free_value(val);
}

TEST_F(Objects, ARecordedTreeOutlivesTheValueItWasMadeFrom) {
    val_value_t *top = read_top();
    ASSERT_NE(top, nullptr);
    // Recording takes names, types, texts and children out of the value tree. The invalid handle
    // passed as parent makes this the top of its own tree.
    const RecordedSessionObject recorded(top, RecordedSessionObject());
    val_free_value(root_);
    // The tree was freed by the test itself, so the pointer is cleared to keep TearDown from
    // freeing it a second time.
    root_ = nullptr;

    EXPECT_EQ(shown(recorded.name()), "'top'");
    EXPECT_EQ(recorded.baseType(), QMX_BT_CONTAINER);
    // A recorded container simply has no valid value, where valueText() on the container it came
    // from throws.
    EXPECT_FALSE(recorded.value().valid());
    EXPECT_FALSE(recorded.parent().isValid());
    const auto children = recorded.children();
    // Twelve leaves and the container "inner".
    ASSERT_EQ(children.size(), 13u);
    std::map<std::string, RecordedSessionObject> by_name;
    for (const auto &child : children) {
        EXPECT_FALSE(child.parent().isValid()) << "children made from a value carry no parent";
        // The map stores handles, so the records are shared and not copied. A name missing from
        // the map would give a default handle through the index operator, and its next operation
        // would throw.
        by_name.emplace(child.name().str(), child);
    }
    // The stars are what was recorded, so the password text is not to be had from the recorded
    // value.
    EXPECT_EQ(text_of(by_name["secret"].value()), "'****'");
    EXPECT_EQ(text_of(by_name["small"].value()), "'-5'");
    // The names come from the type and not from the value: all three colours are listed though the
    // document holds "green".
    EXPECT_EQ(by_name["color"].enumNames(), (std::vector<xstring>{"red", "green", "blue"}));
    EXPECT_EQ(by_name["perms"].enumNames(), (std::vector<xstring>{"read", "write", "exec"}));
    EXPECT_TRUE(by_name["plain"].enumNames().empty());
    const RecordedSessionObject &inner = by_name["inner"];
    EXPECT_EQ(inner.baseType(), QMX_BT_CONTAINER);
    EXPECT_FALSE(inner.value().valid());
    ASSERT_EQ(inner.children().size(), 1u);
    EXPECT_EQ(text_of(inner.children()[0].value()), "'y'");
}

TEST_F(Objects, RecordedNodesJoinTheirParentAndReferToItWeakly) {
    // Held through a pointer so that the test can let this one handle go at a chosen moment.
    auto root = std::make_unique<RecordedSessionObject>(xstring("reply"), RecordedSessionObject());
    EXPECT_EQ(root->baseType(), QMX_BT_CONTAINER);
    EXPECT_FALSE(root->value().valid());

    // Giving a parent to the constructor also adds the new node to that parent's children; no
    // separate call is needed. The three nodes show the ways to make one without a value: by name,
    // from a schema object, and below another node.
    const RecordedSessionObject named("data", *root);
    const RecordedSessionObject typed(qmx_find_object(mod_, X("top")), *root);
    const RecordedSessionObject color(obj_find_child(top_, X("o"), X("color")), typed);
    // Two and not three, because "color" joined the node "top" and not the root.
    ASSERT_EQ(root->children().size(), 2u);
    EXPECT_EQ(shown(root->children()[0].name()), "'data'");
    EXPECT_EQ(shown(named.parent().name()), "'reply'");
    EXPECT_EQ(shown(typed.name()), "'top'");
    EXPECT_EQ(color.baseType(), QMX_BT_ENUM);
    EXPECT_EQ(color.enumNames(), (std::vector<xstring>{"red", "green", "blue"}));
    // A node made from a schema object knows its type and names but has no value, so the text is
    // not valid.
    EXPECT_FALSE(color.value().valid());
    EXPECT_EQ(shown(color.parent().name()), "'top'");

    RecordedSessionObject copy;
    copy = *root;
    EXPECT_EQ(copy.children().size(), 2u) << "a copy shares the record";
    // The copy holds the same record as root, so it has to go first; otherwise the reset on the
    // next line would not be the last release.
    copy = RecordedSessionObject();
    root.reset();
    // The parent holds its children and they refer back to it only weakly, so no cycle keeps the
    // tree alive. A child held on its own loses its parent but stays usable, so code that needs
    // the way up must keep a handle to the root.
    EXPECT_FALSE(named.parent().isValid()) << "the parent went with its last handle";
    EXPECT_EQ(shown(named.name()), "'data'");
}

}  // namespace
