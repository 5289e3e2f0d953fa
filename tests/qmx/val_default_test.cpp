// Default insertion: default leaves and leaf-lists, restored deleted values, non-presence
// containers, choices, the dynamic default hook and template children, with an
// out-of-memory sweep.

#include "val_default.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obj_access.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "typ_enum.h"
#include "val_child.h"
#include "val_cmp.h"
#include "val_print.h"
#include "xml_util.h"

namespace {

using obj_build::Schema;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;
using val_build::Values;

// Fixture whose schema has one child for each way a default can arise: a leaf with a default, one
// without, a leaf-list with two defaults, a container with a default inside, one with none inside,
// and a choice with a default case. With nothing set, a filled top_ reads "mode=auto* tag=x*
// tag=y* box* speed=100*", the line most tests start from.
class ValDefault : public val_build::TopFixture {
protected:
    void SetUp() override {
        // The setting is process-wide, so its value is read before it is changed and TearDown can
        // restore it. The tests start with the creation of empty containers switched off.
        saved_npcon_ = qmx_get_create_empty_npcon();
        qmx_set_create_empty_npcon(false);
        TopFixture::SetUp();
        mode_ = schema_.leaf("mode", top_);
        EXPECT_EQ(obj_leaf_set_text(mode_->def.leaf, &obj_leaf_more_t::defval, obj_build::dup("auto")),
                  NO_ERR);
        plain_ = schema_.leaf("plain", top_);
        tags_ = schema_.leaflist("tag", top_);
        // These calls need tags_ to exist already, and their order is the order in which the
        // defaults later appear.
        add_leaflist_default("x");
        add_leaflist_default("y");
        box_ = schema_.make(OBJ_KIND_CONTAINER, "box", top_);
        inner_ = schema_.leaf("level", box_, QMX_BT_UINT8);
        EXPECT_EQ(obj_leaf_set_text(inner_->def.leaf, &obj_leaf_more_t::defval, obj_build::dup("3")), NO_ERR);
        empty_box_ = schema_.make(OBJ_KIND_CONTAINER, "bare", top_);
        schema_.leaf("nodefault", empty_box_);
        choice_ = schema_.make(OBJ_KIND_CHOICE, "how", top_);
        // The default of a choice names a case, not a leaf: "fast" selects the case made next, and
        // the leaf defaults inside that case then apply.
        choice_->def.choic->defval = obj_build::dup("fast");
        fast_ = schema_.make(OBJ_KIND_CASE, "fast", choice_);
        speed_ = schema_.leaf("speed", fast_, QMX_BT_UINT32);
        EXPECT_EQ(obj_leaf_set_text(speed_->def.leaf, &obj_leaf_more_t::defval, obj_build::dup("100")),
                  NO_ERR);
        slow_ = schema_.make(OBJ_KIND_CASE, "slow", choice_);
        delay_ = schema_.leaf("delay", slow_, QMX_BT_UINT32);
        EXPECT_EQ(obj_leaf_set_text(delay_->def.leaf, &obj_leaf_more_t::defval, obj_build::dup("5")), NO_ERR);
        pause_ = schema_.leaf("pause", slow_);
        for (obj_template_t *obj : {top_, box_, empty_box_}) {
            val_build::number_children(obj);
        }
    }
    void TearDown() override {
        // Hooks are registered outside the fixture, so one left in place would stay active for
        // later tests.
        val_clear_defhooks();
        qmx_set_create_empty_npcon(saved_npcon_);
    }

    // Appends a heap copy of the text to the end of the leaf-list's default queue.
    void add_leaflist_default(const char *text) {
        dlq_enque(&qmx_new_backptr(xml_strdup(X(text)))->qhdr, &tags_->def.leaflist->defvalQ);
    }

    // name=text for each child, with '*' for one set by default.
    static std::string dump(const val_value_t *parent) {
        std::string out;
        for (val_value_t *child = val_child_first(parent); child; child = val_child_next(child)) {
            out += out.empty() ? "" : " ";
            out += S(child->name);
            // Containers show only their name; their children need a dump of their own. The text
            // of a simple value is allocated for each call, so it is copied into the result and
            // then freed.
            if (!val_btype_is_complex(child->btyp)) {
                xmlChar *text = val_make_sprintf_string(child);
                out += "=" + S(text);
                qmx_mem_free(text);
            }
            if (child->flags & VAL_FL_DEFSET) {
                out += "*";
            }
        }
        return out;
    }

    boolean saved_npcon_ = true;
    obj_template_t *mode_ = nullptr;
    obj_template_t *plain_ = nullptr;
    obj_template_t *tags_ = nullptr;
    obj_template_t *box_ = nullptr;
    obj_template_t *inner_ = nullptr;
    obj_template_t *empty_box_ = nullptr;
    obj_template_t *choice_ = nullptr;
    obj_template_t *fast_ = nullptr;
    obj_template_t *speed_ = nullptr;
    obj_template_t *slow_ = nullptr;
    obj_template_t *delay_ = nullptr;
    obj_template_t *pause_ = nullptr;
};

TEST_F(ValDefault, AbsentTreeGetsEveryDefault) {
    val_value_t *top = vals_.node(top_);
    // The last two arguments are the modification time and the etag given to each node that is
    // created.
    ASSERT_EQ(val_add_defaults_ex(top, false, nullptr, 77, 9), NO_ERR);
    // Three children are missing for different reasons: plain has no default, bare has no defaults
    // inside and the setting is off, and delay belongs to the case that is not selected.
    EXPECT_EQ(dump(top), "mode=auto* tag=x* tag=y* box* speed=100*");
    val_value_t *box = val_child_find_obj(top, box_);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(dump(box), "level=3*");
    // The stamps go down with the recursion: the new container has them, and so does the leaf
    // created inside it.
    EXPECT_EQ(val_last_modified(box), 77);
    EXPECT_EQ(val_etag(box), 9u);
    EXPECT_EQ(val_etag(val_child_find_obj(box, inner_)), 9u);
    EXPECT_EQ(val_add_defaults(nullptr, false), ERR_MISSING_PARAMETER);
}

// Under every entry of a list each default leaf is its own value, the same in every field
// as one made by itself from the default text.
TEST_F(ValDefault, DefaultLeavesOfEveryEntryAreAsMadeOneByOne) {
    obj_template_t *list = schema_.make(OBJ_KIND_LIST, "port", top_);
    obj_template_t *key = schema_.leaf("id", list);
    Schema::key(list, key);
    // One leaf for each kind of value storage, plus one without a default that must stay absent.
    // The bits default is written "b a" on purpose: it prints as "a b", so the order follows the
    // positions, not the text.
    struct {
        const char *name;
        qmx_btype_t btyp;
        const char *defstr;
    } leaves[] = {
        {"on", QMX_BT_BOOLEAN, "true"}, {"mtu", QMX_BT_UINT16, "1500"},    {"label", QMX_BT_STRING, "a b"},
        {"offset", QMX_BT_INT8, "-3"},  {"nodef", QMX_BT_STRING, nullptr}, {"color", QMX_BT_ENUM, "blue"},
        {"opts", QMX_BT_BITS, "b a"},
    };
    std::vector<obj_template_t *> objs;
    for (const auto &l : leaves) {
        obj_template_t *obj = schema_.leaf(l.name, list, l.btyp);
        if (l.defstr) {
            EXPECT_EQ(obj_leaf_set_text(obj->def.leaf, &obj_leaf_more_t::defval, obj_build::dup(l.defstr)),
                      NO_ERR);
        }
        for (auto [name, number] : {std::pair{"a", 0}, std::pair{"b", 1}, std::pair{"blue", 2}}) {
            // The enum leaf gets all three names, the bits leaf only a and b, and the other types
            // none.
            if (l.btyp == QMX_BT_ENUM || (l.btyp == QMX_BT_BITS && number < 2)) {
                typ_enum_t *e = typ_new_enum(X(name));
                e->flags |= TYP_FL_ESET | (l.btyp == QMX_BT_BITS ? TYP_FL_ISBITS : 0);
                e->val = number;
                e->pos = static_cast<uint32_t>(number);
                ASSERT_EQ(typ_enqueue_enum(obj_get_typdef(obj), e), NO_ERR);
            }
        }
        objs.push_back(obj);
    }
    val_build::number_children(list);
    val_value_t *top = vals_.node(top_);
    std::vector<val_value_t *> entries;
    // Three entries are used so that entries after the first are checked too, in case their leaves
    // are produced in a different way from the first.
    for (const char *id : {"p1", "p2", "p3"}) {
        entries.push_back(vals_.entry(list, key, id));
        ASSERT_EQ(vals_.adopt(entries.back(), top), NO_ERR);
    }
    ASSERT_EQ(val_add_defaults_ex(top, false, nullptr, 77, 9), NO_ERR);
    // This entry is never attached to top and is created after the defaults were added, so it has
    // no leaves of its own and serves only as parent for the reference values.
    val_value_t *scratch = vals_.entry(list, key, "scratch");
    for (size_t i = 0; i < objs.size(); i++) {
        val_value_t *expected = nullptr;
        if (leaves[i].defstr) {
            ASSERT_EQ(make_default_leaf(objs[i], scratch, false, nullptr, 77, 9, X(leaves[i].defstr), false,
                                        &expected),
                      NO_ERR);
        }
        for (val_value_t *entry : entries) {
            val_value_t *got = val_child_find_obj(entry, objs[i]);
            // Without default text no reference value is built, and the leaf must then be missing
            // from every entry.
            if (!expected) {
                EXPECT_EQ(got, nullptr) << leaves[i].name;
                continue;
            }
            ASSERT_NE(got, nullptr) << leaves[i].name;
            EXPECT_EQ(got->obj, expected->obj);
            EXPECT_EQ(got->typdef, expected->typdef);
            // This compares pointers, not text: both values must refer to the same name string.
            EXPECT_EQ(got->name, expected->name);
            EXPECT_EQ(got->nsid, expected->nsid);
            EXPECT_EQ(got->btyp, expected->btyp);
            EXPECT_EQ(got->flags, expected->flags) << leaves[i].name;
            EXPECT_EQ(got->dataclass, expected->dataclass);
            EXPECT_EQ(got->res, expected->res);
            EXPECT_EQ(val_last_modified(got), 77);
            EXPECT_EQ(val_etag(got), 9u);
            EXPECT_EQ(got->parent, entry);
            EXPECT_EQ(val_editvars(got), nullptr);
            EXPECT_EQ(val_compare(got, expected), 0) << leaves[i].name;
        }
    }
    // each entry owns its text
    val_value_t *label0 = val_child_find_obj(entries[0], objs[2]);
    val_value_t *label1 = val_child_find_obj(entries[1], objs[2]);
    ASSERT_TRUE(label0 && label1);
    // Equal text in separate buffers is required; a shared one would be changed or freed through
    // one entry while another still used it.
    EXPECT_NE(label0->v.str, label1->v.str);
    EXPECT_EQ(dump(entries[2]), "id=p3 on=true* mtu=1500* label=a b* offset=-3* color=blue* opts=a b*");
}

TEST_F(ValDefault, UserValuesStay) {
    val_value_t *top = vals_.node(top_);
    ASSERT_EQ(vals_.adopt(vals_.str(mode_, "manual"), top), NO_ERR);
    // One user value in the leaf-list suppresses both of its defaults: "z" is not joined by x and
    // y.
    ASSERT_EQ(vals_.adopt(vals_.str(tags_, "z"), top), NO_ERR);
    ASSERT_EQ(val_add_defaults(top, false), NO_ERR);
    EXPECT_EQ(dump(top), "mode=manual tag=z box* speed=100*");
}

TEST_F(ValDefault, ChoiceDefaultsFollowTheSelectedCase) {
    val_value_t *top = vals_.node(top_);
    // pause has no default but belongs to the slow case, so its presence selects that case. The
    // default case is then ignored, and the missing sibling delay is filled in with 5.
    ASSERT_EQ(vals_.adopt(vals_.str(pause_, "p"), top), NO_ERR);
    ASSERT_EQ(val_add_defaults(top, false), NO_ERR);
    EXPECT_EQ(val_child_find_obj(top, speed_), nullptr);
    ASSERT_NE(val_child_find_obj(top, delay_), nullptr);
    EXPECT_EQ(dump(top).find("delay=5*") != std::string::npos, true) << dump(top);

    // The choice still names fast as its default here, yet once it is mandatory neither case
    // contributes a value.
    choice_->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
    val_value_t *mandatory = vals_.node(top_);
    ASSERT_EQ(val_add_defaults(mandatory, false), NO_ERR);
    EXPECT_EQ(val_child_find_obj(mandatory, speed_), nullptr);
    EXPECT_EQ(val_child_find_obj(mandatory, delay_), nullptr);
}

TEST_F(ValDefault, DeletedValuesAreRestored) {
    val_value_t *top = vals_.node(top_);
    val_value_t *mode = vals_.str(mode_, "manual");
    // Values marked for delete or remove count as absent, so they do not block the defaults as the
    // user values in the previous test do.
    mode->editop = OP_EDITOP_DELETE;
    ASSERT_EQ(vals_.adopt(mode, top), NO_ERR);
    val_value_t *tag = vals_.str(tags_, "old");
    tag->editop = OP_EDITOP_REMOVE;
    ASSERT_EQ(vals_.adopt(tag, top), NO_ERR);
    ASSERT_EQ(val_add_defaults(top, false), NO_ERR);
    // The test still reads through its old pointer, so the deleted leaf is overwritten in place
    // and not replaced by a new node.
    EXPECT_EQ(S(mode->v.str), "auto");
    EXPECT_TRUE(mode->flags & VAL_FL_DEFSET);
    // every default of the leaf-list, in order, not just the last one
    EXPECT_EQ(dump(top), "mode=auto* tag=x* tag=y* box* speed=100*");
}

TEST_F(ValDefault, EmptyNonPresenceContainersFollowTheSetting) {
    val_value_t *top = vals_.node(top_);
    ASSERT_EQ(val_add_defaults(top, false), NO_ERR);
    EXPECT_EQ(val_child_find_obj(top, empty_box_), nullptr);
    // The setting is read on each call, so changing it now affects only the second tree; bare,
    // which has no default inside, is now created as well.
    qmx_set_create_empty_npcon(true);
    val_value_t *withempty = vals_.node(top_);
    LogCapture log(LOG_DEBUG_DEBUG3);
    ASSERT_EQ(val_add_defaults(withempty, false), NO_ERR);
    val_value_t *bare = val_child_find_obj(withempty, empty_box_);
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(bare->flags & VAL_FL_DEFSET);
    EXPECT_TRUE(log.contains("\nadd empty NP container 'm:bare'")) << log.text();
    EXPECT_TRUE(log.contains("\nadd default NP container 'm:box'"));

    // This variant adds containers and no leaves, so mode, the tags and speed stay out. Since the
    // setting is still on, bare appears next to box.
    val_value_t *onlycons = vals_.node(top_);
    ASSERT_EQ(val_add_npcons(onlycons), NO_ERR);
    EXPECT_EQ(dump(onlycons), "box* bare*");
    EXPECT_EQ(val_add_npcons(nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(add_npcons(nullptr, onlycons), ERR_OPERATION_FAILED);
}

// The skip status is not an error: the caller adds nothing and still reports success.
status_t hook_skip(val_value_t *, obj_template_t *, xmlChar **) {
    return INFO_OPERATION_SKIPPED;
}
// The text is a heap copy because it leaves through defstr and the hook keeps no pointer to free
// it later.
status_t hook_value(val_value_t *, obj_template_t *, xmlChar **defstr) {
    *defstr = xml_strdup(X("from-hook"));
    return NO_ERR;
}
status_t hook_fail(val_value_t *, obj_template_t *, xmlChar **) {
    return ERR_INVALID_VALUE;
}

TEST_F(ValDefault, DynamicDefaultHook) {
    // plain_ has no default in the schema, so any value it gets in this test must come from the
    // hook.
    ASSERT_EQ(val_set_defhook(plain_, hook_skip), NO_ERR);
    val_value_t *top = vals_.node(top_);
    EXPECT_EQ(val_add_defaults(top, false), NO_ERR);
    EXPECT_EQ(val_child_find_obj(top, plain_), nullptr);

    ASSERT_EQ(val_set_defhook(plain_, hook_value), NO_ERR);
    val_value_t *hooked = vals_.node(top_);
    EXPECT_EQ(val_add_defaults(hooked, false), NO_ERR);
    val_value_t *plain = val_child_find_obj(hooked, plain_);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(S(plain->v.str), "from-hook");
    // A value supplied by a hook is not flagged as default, unlike one taken from the schema.
    EXPECT_FALSE(plain->flags & VAL_FL_DEFSET);

    ASSERT_EQ(val_set_defhook(plain_, hook_fail), NO_ERR);
    val_value_t *failing = vals_.node(top_);
    LogCapture log(LOG_DEBUG_ERROR);
    // The hook's own status is passed up unchanged, and the log names the leaf it failed for.
    EXPECT_EQ(val_add_defaults(failing, false), ERR_INVALID_VALUE);
    EXPECT_TRUE(log.contains("\nError: Dynamic Default Hook callback failed for 'plain' (invalid value)"))
        << log.text();

    // a parent made by default gets no hook values
    val_value_t *bydefault = vals_.node(top_);
    // The failing hook is still registered, so success here shows that it was not called at all.
    bydefault->flags |= VAL_FL_DEFSET;
    EXPECT_EQ(val_add_defaults(bydefault, false), NO_ERR);
    // Setting a null hook removes the registration and also clears the mark on the object.
    ASSERT_EQ(val_set_defhook(plain_, nullptr), NO_ERR);
    EXPECT_FALSE(plain_->flags_three & VAL_DEFHOOK_FLAG);
}

TEST_F(ValDefault, TemplateChildrenFillWhatIsMissingOrDefault) {
    val_value_t *templ = vals_.node(top_);
    ASSERT_EQ(vals_.adopt(vals_.str(mode_, "tmpl"), templ), NO_ERR);
    ASSERT_EQ(vals_.adopt(vals_.str(plain_, "p"), templ), NO_ERR);
    val_value_t *delay = vals_.node(delay_);
    delay->v.num.u = 8;
    ASSERT_EQ(vals_.adopt(delay, templ), NO_ERR);

    val_value_t *target = vals_.node(top_);
    // The defaults go in first, so the template meets both kinds of value: mode and speed set by
    // default, and plain set by the user.
    ASSERT_EQ(val_add_defaults(target, false), NO_ERR);  // mode, speed set by default
    ASSERT_EQ(vals_.adopt(vals_.str(plain_, "mine"), target), NO_ERR);
    ASSERT_EQ(val_add_template_children(templ, target), NO_ERR);
    // The template replaces the default mode, leaves the user's plain alone, and leaves tag and
    // box as they were because it has none. Its delay belongs to the other case, so the default
    // speed gives way to it, and the copied values carry no default flag.
    EXPECT_EQ(dump(target), "mode=tmpl plain=mine tag=x* tag=y* box* delay=8");

    val_value_t *chosen = vals_.node(top_);
    val_value_t *speed = vals_.node(speed_);
    speed->v.num.u = 1;
    ASSERT_EQ(vals_.adopt(speed, chosen), NO_ERR);
    ASSERT_EQ(val_add_template_children(templ, chosen), NO_ERR);
    EXPECT_EQ(val_child_find_obj(chosen, delay_), nullptr);  // another case is set by the user
    // The target must be an instance of the same object as the template; a box is refused.
    EXPECT_EQ(val_add_template_children(templ, vals_.node(box_)), ERR_MISSING_PARAMETER);
}

TEST_F(ValDefault, OutOfMemorySweep) {
    const log_debug_t saved = log_get_log_level();
    log_set_log_level(LOG_DEBUG_NONE);
    uint32_t n = 1;
    // Each round refuses one allocation later than the round before. The first round in which
    // nothing is refused has run to completion, so it checks the full result and ends the loop.
    for (; n < 500; ++n) {
        // Both counters are read before the tree is made and compared after it is freed, so
        // anything allocated on a failure path and not released shows up as a difference.
        const uint32_t mallocs = qmx_mem_get_malloc_count();
        const uint32_t frees = qmx_mem_get_free_count();
        val_value_t *top = val_new_value();
        ASSERT_NE(top, nullptr);
        val_init_from_template(top, top_);
        // Armed only after the parent exists, so the count starts at the first allocation made
        // while adding defaults.
        qmx_mem_fail_nth(n);
        const status_t res = val_add_defaults(top, false);
        // The number of refusals has to be read before the injection is switched off.
        const uint32_t refused = qmx_mem_get_injected_count();
        qmx_mem_fail_off();
        if (refused == 0) {
            EXPECT_EQ(res, NO_ERR);
            EXPECT_EQ(dump(top), "mode=auto* tag=x* tag=y* box* speed=100*");
        } else {
            EXPECT_EQ(res, ERR_INT_MALLOC_FAILED) << "allocation " << n;
        }
        val_free_value(top);
        EXPECT_EQ(qmx_mem_get_malloc_count() - mallocs, qmx_mem_get_free_count() - frees) << "leak at " << n;
        if (refused == 0) {
            break;
        }
    }
    // Ending above 5 means that allocations 1 to 5 were each refused in turn, so a run that hardly
    // allocates cannot pass.
    EXPECT_GT(n, 5u);
    log_set_log_level(saved);
}

TEST_F(ValDefault, OneObjectsDefaults) {
    val_value_t *top = vals_.node(top_);
    // Only the given object is handled: mode appears, while the other defaults of top_ do not. The
    // 5 becomes the modification time.
    EXPECT_EQ(val_add_obj_defaults(mode_, top, false, 5, 6), NO_ERR);
    EXPECT_EQ(dump(top), "mode=auto*");
    EXPECT_EQ(val_last_modified(val_child_first(top)), 5);
    mode_->flags |= OBJ_FL_CONFSET;
    mode_->flags &= ~OBJ_FL_CONFIG;  // state objects get nothing
    val_value_t *other = vals_.node(top_);
    EXPECT_EQ(val_add_obj_defaults(mode_, other, false, 0, 0), NO_ERR);
    EXPECT_EQ(val_child_first(other), nullptr);
    // A null object is accepted as nothing to do, whereas a null value passed to val_add_defaults
    // is an error.
    EXPECT_EQ(val_add_obj_defaults(nullptr, other, false, 0, 0), NO_ERR);
}

}  // namespace
