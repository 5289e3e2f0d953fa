// Schema names as an engine session sees them, on a started engine with two small modules that
// share names: the name routines, the top-level and child finders under each match-names mode
// and module order, the module and feature answers, the dup-local mark and the sorted object
// lists.

#include "qrn_module.h"
#include "quarn_ses_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_struct.h"
#include "qmx_list.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmxmod_load.h"
#include "qrn/lookup_fixture.h"
#include "quarn_cmd.h"
#include "support/test_util.h"

namespace {

using lookup_fixture::EngineLookup;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// "module:name" of an object, "-" for none.
std::string id(const obj_template_t *obj) {
    return obj ? S(obj_get_mod_name(obj)) + ":" + S(obj_get_name(obj)) : "-";
}

using ModuleLookup = EngineLookup;

TEST_F(ModuleLookup, NameRoutinesSplitAtTheFirstColon) {
    struct Case {
        const char *text;
        bool has_prefix;
        const char *prefix;  // nullptr: none
        const char *after;   // nullptr: none
    };
    const Case cases[] = {
        {"box", false, nullptr, nullptr}, {"xa:box", true, "xa", "box"}, {":box", true, "", "box"},
        {"xa:", true, "xa", ""},          {"a:b:c", true, "a", "b:c"},   {"", false, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(name_has_prefix(X(c.text)), c.has_prefix);
        xmlChar *prefix = find_prefix_from_namestr(X(c.text));
        EXPECT_EQ(prefix ? S(prefix) : "<none>", c.prefix ? c.prefix : "<none>");
        qmx_mem_free(prefix);
        const xmlChar *after = find_name_after_prefix(X(c.text));
        EXPECT_EQ(after ? S(after) : "<none>", c.after ? c.after : "<none>");
    }
    EXPECT_FALSE(name_has_prefix(nullptr));
    EXPECT_EQ(find_prefix_from_namestr(nullptr), nullptr);
    EXPECT_EQ(find_name_after_prefix(nullptr), nullptr);
}

TEST_F(ModuleLookup, APrefixOfNoNamespaceFindsNothingAnywhere) {
    EXPECT_EQ(find_module_by_prefix(session_, X("xa")), xa_);
    EXPECT_EQ(find_module_by_prefix(session_, X("nope")), nullptr);
    set_state(MGR_IO_ST_CONN_IDLE);
    set_session_modules({xa_, xb_});
    set_match(QMX_MATCH_FIRST_NOCASE);
    // xb has "box", but the prefix names no module: no other module is searched.
    EXPECT_EQ(find_top_obj(session_, X("nope:box")), nullptr);
    EXPECT_EQ(id(find_top_obj(session_, X("xb:box"))), "xb:box");
    // Loose matching walks xa in definition order: BOX comes before boxer.
    EXPECT_EQ(id(find_top_obj(session_, X("xa:box"))), "xa:BOX");
    EXPECT_EQ(id(find_top_obj(session_, X("xa:boxe"))), "xa:boxer");
}

TEST_F(ModuleLookup, AnExactHitWinsOverALooserOneEarlierInTheList) {
    set_state(MGR_IO_ST_CONN_IDLE);
    struct Case {
        uint32_t match;
        std::vector<qmx_module_t *> order;
        const char *name;
        const char *found;
    };
    // xa has BOX and boxer, xb has box.
    const std::vector<Case> cases = {
        {QMX_MATCH_FIRST_NOCASE, {xa_, xb_}, "box", "xb:box"},
        {QMX_MATCH_EXACT_NOCASE, {xa_, xb_}, "box", "xb:box"},
        {QMX_MATCH_FIRST_NOCASE, {xb_, xa_}, "box", "xb:box"},
        {QMX_MATCH_EXACT_NOCASE, {xa_, xb_}, "Box", "xa:BOX"},
        {QMX_MATCH_EXACT, {xa_, xb_}, "Box", "-"},
        {QMX_MATCH_FIRST, {xa_, xb_}, "boxe", "xa:boxer"},
        {QMX_MATCH_EXACT, {xa_, xb_}, "boxe", "-"},
        {QMX_MATCH_EXACT, {xa_, xb_}, "BOX", "xa:BOX"},
        // The same exact name in both: the earlier module in the list.
        {QMX_MATCH_EXACT, {xa_, xb_}, "shared", "xa:shared"},
        {QMX_MATCH_EXACT, {xb_, xa_}, "shared", "xb:shared"},
        // Only data nodes are top objects here.
        {QMX_MATCH_EXACT, {xa_, xb_}, "xa-ping", "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.match));
        set_match(c.match);
        set_session_modules(c.order);
        EXPECT_EQ(id(find_top_obj(session_, X(c.name))), c.found);
    }
}

TEST_F(ModuleLookup, WithoutSessionModulesTheCoreSessionQueueIsSearched) {
    // A filled list is not used while the session is idle.
    set_session_modules({xb_});
    set_match(QMX_MATCH_EXACT);
    set_state(MGR_IO_ST_IDLE);
    EXPECT_FALSE(session_has_modules(session_));
    dlq_hdr_t queue;
    dlq_createSQue(&queue);
    dlq_hdr_t skipQ;
    dlq_createSQue(&skipQ);
    qmx_module_t *copy_a = nullptr;
    qmx_module_t *copy_b = nullptr;
    ASSERT_EQ(qmxmod_autoload_module(X("xa"), nullptr, nullptr, &queue, &skipQ, &copy_a), NO_ERR);
    ASSERT_EQ(qmxmod_autoload_module(X("xb"), nullptr, nullptr, &queue, &skipQ, &copy_b), NO_ERR);
    EXPECT_EQ(do_find_top_obj(session_, X("shared"), TRUE), nullptr);  // no session queue yet
    qmx_set_session_modQ(&queue);
    obj_template_t *found = do_find_top_obj(session_, X("shared"), TRUE);
    EXPECT_EQ(found, qmx_find_object(dlq_firstRec<qmx_module_t>(&queue), X("shared")));
    EXPECT_NE(found, qmx_find_object(xb_, X("shared")));
    // Connected, the session's own list decides: xb comes first there.
    set_state(MGR_IO_ST_CONN_IDLE);
    EXPECT_EQ(do_find_top_obj(session_, X("shared"), TRUE), qmx_find_object(xb_, X("shared")));
    qmx_clear_session_modQ();
    while (auto *mod = dlq_dequeRec<qmx_module_t>(&queue)) {
        qmx_free_module(mod);
    }
}

TEST_F(ModuleLookup, AWordIsFoundByItsFirstBytesInTheSessionListThenTheMgrloadModules) {
    set_state(MGR_IO_ST_CONN_IDLE);
    set_match(QMX_MATCH_EXACT);
    set_session_modules({xa_});
    modptr_t *loaded = new_modptr(xb_, nullptr, nullptr);
    ASSERT_NE(loaded, nullptr);
    dlq_enque(&loaded->qhdr, get_mgrload_modQ());
    const std::string word = "boxer/a";
    // The session's list has it; the mgrload module does not.
    EXPECT_EQ(id(find_top_obj_str(session_, X(word.c_str()), 5)), "xa:boxer");
    // Only the mgrload module has box.
    EXPECT_EQ(id(find_top_obj_str(session_, X(word.c_str()), 3)), "xb:box");
    // The session's list is walked first: shared is xa's.
    EXPECT_EQ(id(find_top_obj_str(session_, X("shared"), 6)), "xa:shared");
    // A prefix keeps the walk to its module.
    EXPECT_EQ(id(find_top_obj_str(session_, X("xb:shared"), 9)), "xb:shared");
    EXPECT_EQ(find_top_obj_str(session_, X("zz:shared"), 9), nullptr);
    // A 300-byte word is copied to the heap and found like a short one.
    const std::string longword = lookup_fixture::long_name() + " more";
    const uint32_t len = static_cast<uint32_t>(lookup_fixture::long_name().size());
    EXPECT_EQ(id(find_top_obj_str(session_, X(longword.c_str()), len)), "xa:" + lookup_fixture::long_name());
    EXPECT_EQ(find_top_obj_str(session_, X(longword.c_str()), len - 1), nullptr);
    EXPECT_EQ(id(check_find_top_obj_str(session_, xa_, X(longword.c_str()), len)),
              "xa:" + lookup_fixture::long_name());
}

TEST_F(ModuleLookup, ShowDataCompletionMatchesLooselyAndFiltersByDataMode) {
    struct Case {
        const char *text;
        boolean exact;
        uint32_t data_mode;  // 0 state, 1 configuration, 5 all
        const char *found;
    };
    const Case cases[] = {
        // Loose: the first object the first-nocase lookup gives.
        {"bo", FALSE, 5, "xa:BOX"},
        {"bo", TRUE, 5, "-"},
        {"BOX", TRUE, 5, "xa:BOX"},
        // State data only in data mode 0.
        {"st", FALSE, 0, "xa:st"},
        {"st", FALSE, 1, "-"},
        {"st", FALSE, 5, "xa:st"},
        // A shared name is matched by its prefixed form: the prefix alone picks it.
        {"xa", FALSE, 5, "xa:shared"},
        {"xa:sh", FALSE, 5, "xa:shared"},
        {"xa:b", FALSE, 5, "-"},
    };
    session_->show_data_completion = TRUE;
    session_->show_data_datastore = 5;
    obj_template_t *a_shared = qmx_find_object(xa_, X("shared"));
    ASSERT_NE(a_shared, nullptr);
    ASSERT_TRUE(check_dup_local_name(session_, a_shared));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.data_mode));
        session_->show_data_mode = c.data_mode;
        EXPECT_EQ(id(find_top_obj_in_module(session_, xa_, X(c.text), c.exact)), c.found);
    }
    // A module not marked supported offers nothing while completing.
    session_->show_data_mode = 5;
    xa_->supported = FALSE;
    EXPECT_EQ(find_top_obj_in_module(session_, xa_, X("BOX"), TRUE), nullptr);
    EXPECT_EQ(check_find_top_obj_str(session_, xa_, X("BOX"), 3), nullptr);
    xa_->supported = TRUE;
    // Completion looks first-nocase whatever match-names says.
    set_match(QMX_MATCH_EXACT);
    EXPECT_EQ(id(check_find_top_obj_str(session_, xa_, X("boxe"), 4)), "xa:boxer");
    session_->show_data_completion = FALSE;
    EXPECT_EQ(check_find_top_obj_str(session_, xa_, X("boxe"), 4), nullptr);
    // Outside completion the lookup is the plain one: state data is found in any mode.
    EXPECT_EQ(id(find_top_obj_in_module(session_, xa_, X("st"), TRUE)), "xa:st");
}

TEST_F(ModuleLookup, ChildrenByPlainAndPrefixedNames) {
    obj_template_t *alpha = qmx_find_object(xa_, X("alpha"));
    ASSERT_NE(alpha, nullptr);
    struct Case {
        uint32_t match;
        const char *name;
        const char *found;
        status_t status;
    };
    const Case cases[] = {
        {QMX_MATCH_EXACT, "name", "xa:name", NO_ERR},
        {QMX_MATCH_EXACT, "xa:name", "xa:name", NO_ERR},
        {QMX_MATCH_EXACT, "NAME", "-", ERR_DEFINITION_NOT_FOUND},
        {QMX_MATCH_EXACT_NOCASE, "NAME", "xa:name", NO_ERR},
        {QMX_MATCH_EXACT_NOCASE, "named", "xa:Named", NO_ERR},
        {QMX_MATCH_EXACT, "xb:name", "-", ERR_DEFINITION_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_match(c.match);
        status_t res = ERR_INT_INVALID_VALUE;
        EXPECT_EQ(id(find_child_obj(session_, alpha, X(c.name), &res)), c.found);
        EXPECT_EQ(res, c.status);
    }
    set_match(QMX_MATCH_EXACT);
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(find_child_obj(session_, alpha, X("nope:name"), nullptr), nullptr);
    EXPECT_TRUE(log.contains("\nError: could not find a module for (nope:name)")) << log.text();
    EXPECT_EQ(id(find_child_obj_str(session_, alpha, X("Named leaf"), 5)), "xa:Named");
    EXPECT_EQ(find_child_obj_str(session_, alpha, X("Named leaf"), 4), nullptr);
}

TEST_F(ModuleLookup, SessionHasModulesOnlyWhileConnectedWithAList) {
    struct Case {
        mgr_io_state_t state;
        bool with_list;
        bool expected;
    };
    const Case cases[] = {
        {MGR_IO_ST_INIT, true, false},          {MGR_IO_ST_IDLE, true, false},
        {MGR_IO_ST_CONNECT, true, true},        {MGR_IO_ST_CONN_START, true, true},
        {MGR_IO_ST_CONN_IDLE, true, true},      {MGR_IO_ST_CONN_RPYWAIT, true, true},
        {MGR_IO_ST_CONN_CLOSEWAIT, true, true}, {MGR_IO_ST_SHUT, true, true},
        {MGR_IO_ST_CONN_IDLE, false, false},    {MGR_IO_ST_SHUT, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + (c.with_list ? " with list" : " empty"));
        set_session_modules(c.with_list ? std::vector<qmx_module_t *>{xa_} : std::vector<qmx_module_t *>{});
        set_state(c.state);
        EXPECT_EQ(session_has_modules(session_), c.expected);
    }
    EXPECT_FALSE(session_has_modules(nullptr));
}

TEST_F(ModuleLookup, ModulesAndFeaturesOfTheSession) {
    qmx_list_t *features = qmx_new_list(QMX_BT_STRING);
    ASSERT_NE(features, nullptr);
    ASSERT_EQ(qmx_add_strlist_member(X("f1"), 2, features), NO_ERR);
    modptr_t *a = new_modptr(xa_, features, nullptr);
    modptr_t *b = new_modptr(xb_, nullptr, nullptr);
    ASSERT_TRUE(a && b);
    dlq_enque(&a->qhdr, get_session_modptrQ(session_));
    dlq_enque(&b->qhdr, get_session_modptrQ(session_));
    dlq_hdr_t *list = get_session_modptrQ(session_);
    EXPECT_EQ(find_modptr(list, X("xa"), nullptr), a);
    EXPECT_EQ(find_modptr(list, X("xa"), X("2024-01-01")), a);
    EXPECT_EQ(find_modptr(list, X("xa"), X("2023-01-01")), nullptr);
    // xb has no revision: a revision asked for is never matched.
    EXPECT_EQ(find_modptr(list, X("xb"), X("2024-01-01")), nullptr);
    EXPECT_EQ(find_modptr(list, X("xc"), nullptr), nullptr);
    EXPECT_TRUE(module_supported_by_session(session_, X("xb"), nullptr));
    EXPECT_FALSE(module_supported_by_session(session_, X("xc"), nullptr));
    EXPECT_FALSE(module_supported_by_session(nullptr, X("xa"), nullptr));
    EXPECT_TRUE(feature_supported_by_session(session_, X("xa"), nullptr, X("f1")));
    EXPECT_FALSE(feature_supported_by_session(session_, X("xa"), nullptr, X("f2")));
    // No feature list: nothing is supported.
    EXPECT_FALSE(feature_supported_by_session(session_, X("xb"), nullptr, X("f1")));
    {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_FALSE(feature_supported_by_session(session_, X("xa"), nullptr, nullptr));
        EXPECT_TRUE(log.contains("\nError: INTERNAL in file")) << log.text();
    }
    lookup_fixture::EngineLookup::clear_list(list);
    qmx_free_list(features);
}

TEST_F(ModuleLookup, QrnFindModuleTakesTheSessionListOnlyWhileItHasModules) {
    // A module loaded for the context alone (as the session API does): not in the registry.
    tesk_test::write_file(dir_.file("xd.yang"),
                          "module xd { namespace \"urn:t:xd\"; prefix xd; leaf d { type int8; } }");
    dlq_hdr_t skipQ;
    dlq_createSQue(&skipQ);
    qmx_module_t *own = nullptr;
    ASSERT_EQ(qmxmod_autoload_module(X("xd"), nullptr, nullptr, &server_->modQ, &skipQ, &own), NO_ERR);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(qmx_find_module(X("xd"), nullptr), nullptr);
    set_session_modules({xa_});
    for (mgr_io_state_t state : {MGR_IO_ST_IDLE, MGR_IO_ST_CONN_IDLE}) {
        SCOPED_TRACE(state);
        set_state(state);
        EXPECT_EQ(qrn_find_module(server_, session_, X("xd")), own);
        EXPECT_EQ(qrn_find_module(nullptr, session_, X("xa")), xa_);
        // Not in the connected session's list: still the registry's newest revision.
        EXPECT_EQ(qrn_find_module(server_, session_, X("xb")), xb_);
        EXPECT_EQ(qrn_find_module(server_, session_, X("nothing-here")), nullptr);
    }
    // While connected with a list, the list is asked first: an xd record there wins over the
    // session's loaded one.
    tesk_test::write_file(dir_.file("xe.yang"),
                          "module xe { namespace \"urn:t:xe\"; prefix xe; leaf e { type int8; } }");
    qmx_module_t *xe = nullptr;
    ASSERT_EQ(qmxmod_load_module(X("xe"), nullptr, nullptr, &xe), NO_ERR);
    set_session_modules({xa_, xe});
    EXPECT_EQ(qrn_find_module(server_, session_, X("xe")), xe);
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(qrn_find_module(server_, nullptr, X("xa")), nullptr);
    EXPECT_TRUE(log.contains("\nError: INTERNAL in file")) << log.text();
}

TEST_F(ModuleLookup, SharedLocalNamesAreMarkedOnBothSidesOnce) {
    obj_template_t *a_shared = qmx_find_object(xa_, X("shared"));
    obj_template_t *b_shared = qmx_find_object(xb_, X("shared"));
    obj_template_t *a_alpha = qmx_find_object(xa_, X("alpha"));
    obj_template_t *a_ev = qmx_find_object(xa_, X("ev"));
    obj_template_t *a_reset = qmx_find_object(xa_, X("reset-counters"));
    obj_template_t *b_reset = qmx_find_object(xb_, X("reset-counters"));
    obj_template_t *a_help = qmx_find_object(xa_, X("help"));
    ASSERT_TRUE(a_shared && b_shared && a_alpha && a_ev && a_reset && b_reset && a_help);
    obj_template_t *b_ev = qmx_find_object(xb_, X("ev"));
    ASSERT_NE(b_ev, nullptr);
    for (obj_template_t *obj : {a_shared, b_shared, a_alpha, a_ev, b_ev, a_reset, b_reset, a_help}) {
        obj->flags_two &= ~(OBJ_FL2_DUP_LOCAL | OBJ_FL2_DUP_LOCAL_CHECKED);
    }
    // Two data nodes, two rpcs.
    EXPECT_TRUE(check_dup_local_name(session_, a_shared));
    EXPECT_TRUE(obj_is_dup_local(b_shared));
    EXPECT_TRUE(check_dup_local_name(session_, b_reset));
    EXPECT_TRUE(obj_is_dup_local(a_reset));
    // A notification against a data leaf of the same name does not count.
    EXPECT_FALSE(check_dup_local_name(session_, a_ev));
    EXPECT_FALSE(obj_is_dup_local(b_ev));
    // The engine's help command runs without a session: xa's help is marked, the engine's not.
    quarn_command_t *help = find_quarn_command(server_, X("help"));
    ASSERT_TRUE(help && help->top_cmd && help->rpc);
    const uint32_t help_flags = help->rpc->flags_two;
    help->rpc->flags_two &= ~OBJ_FL2_DUP_LOCAL;
    EXPECT_TRUE(check_dup_local_name(session_, a_help));
    EXPECT_TRUE(obj_is_dup_local(a_help));
    EXPECT_FALSE(obj_is_dup_local(help->rpc));
    help->rpc->flags_two = help_flags;
    // The answer is kept: the check runs once per object.
    EXPECT_FALSE(check_dup_local_name(session_, a_alpha));
    EXPECT_TRUE(a_alpha->flags_two & OBJ_FL2_DUP_LOCAL_CHECKED);
    tesk_test::write_file(
        dir_.file("xc.yang"),
        "module xc { namespace \"urn:t:xc\"; prefix xc; container alpha { leaf c { type int8; } } }");
    qmx_module_t *xc = nullptr;
    ASSERT_EQ(qmxmod_load_module(X("xc"), nullptr, nullptr, &xc), NO_ERR);
    obj_template_t *c_alpha = qmx_find_object(xc, X("alpha"));
    ASSERT_NE(c_alpha, nullptr);
    // Loading marked both already; take the marks off but leave xa's checked.
    a_alpha->flags_two &= ~OBJ_FL2_DUP_LOCAL;
    c_alpha->flags_two &= ~(OBJ_FL2_DUP_LOCAL | OBJ_FL2_DUP_LOCAL_CHECKED);
    EXPECT_FALSE(check_dup_local_name(session_, a_alpha));
    EXPECT_TRUE(check_dup_local_name(session_, c_alpha));
    EXPECT_TRUE(check_dup_local_name(session_, a_alpha));
    EXPECT_FALSE(check_dup_local_name(session_, nullptr));
    // Not a top-level object: a leaf of alpha.
    obj_template_t *leaf = find_child_obj(session_, a_alpha, X("name"), nullptr);
    ASSERT_NE(leaf, nullptr);
    EXPECT_FALSE(check_dup_local_name(session_, leaf));
}

TEST_F(ModuleLookup, SortedObjectListsKeepNameThenModuleOrderWithoutDuplicates) {
    dlq_hdr_t list{};
    dlq_createSQue(&list);
    obj_template_t *adds[] = {qmx_find_object(xb_, X("shared")), qmx_find_object(xa_, X("shared")),
                              qmx_find_object(xa_, X("boxer")),  qmx_find_object(xa_, X("BOX")),
                              qmx_find_object(xb_, X("box")),    qmx_find_object(xa_, X("shared"))};
    for (obj_template_t *obj : adds) {
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(add_sorted_obj_backptr(&list, obj), NO_ERR) << id(obj);
    }
    std::vector<std::string> order;
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(&list); ptr; ptr = dlq_nextRec(ptr)) {
        order.push_back(id(static_cast<obj_template_t *>(ptr->node)));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"xa:BOX", "xb:box", "xa:boxer", "xa:shared", "xb:shared"}));
    EXPECT_EQ(list.spare32, QRN_BACKPTR_KIND_OBJECTS);
    while (auto *ptr = dlq_dequeRec<qmx_backptr_t>(&list)) {
        qmx_free_backptr(ptr);
    }
    // A list that holds strings refuses objects.
    dlq_hdr_t strings{};
    dlq_createSQue(&strings);
    strings.spare32 = 1;
    EXPECT_EQ(add_sorted_obj_backptr(&strings, qmx_find_object(xa_, X("boxer"))), ERR_WRONG_DATA_TYPE);
    EXPECT_TRUE(dlq_isEmpty(&strings));
}

}  // namespace
