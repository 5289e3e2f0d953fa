// Filling without an input line: what needs no answer runs (skips, flags, a mandatory choice's
// one case, copies of a given value), and every prompt or question is printed as the client
// prints it before the line source's 240 ends the fill.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmxmod_load.h"
#include "qrn/engine_fixture.h"
#include "quarn_fill.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "support/engine_log.h"
#include "support/test_util.h"
#include "val.h"
#include "val_set.h"
#include "xpath_path.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::S;
using tesk_test::X;

const char *MODULE = R"(module tf {
  namespace "urn:example:tf";
  prefix tf;
  container c {
    leaf opt { type string; }
    leaf withdef { type string; default "dflt"; }
    leaf must { type string; mandatory true; }
    leaf flag { type empty; }
    leaf count { type uint8; }
    choice mode {
      case a {
        leaf alpha { type string; }
        leaf alpha2 { type int8; }
      }
      case b {
        leaf beta { type empty; }
      }
    }
    choice only {
      mandatory true;
      case one {
        leaf uno { type string; }
        leaf dos { type string; }
      }
    }
  }
}
)";

class Fill : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        start_engine();
        if (HasFatalFailure()) {
            return;
        }
        const std::string file = dir_.file("tf.yang");
        tesk_test::write_file(file, MODULE);
        qmx_module_t *mod = nullptr;
        ASSERT_EQ(qmxmod_load_module(X(file.c_str()), nullptr, nullptr, &mod), NO_ERR);
        container_ = obj("/tf:c");
        ASSERT_NE(container_, nullptr);
        set_ = val_new_value();
        ASSERT_NE(set_, nullptr);
        val_init_from_template(set_, container_);
    }
    void TearDown() override {
        val_free_value(set_);
        val_free_value(reference_);
        stop_engine();
    }
    obj_template_t *obj(const char *path) {
        obj_template_t *found = nullptr;
        EXPECT_EQ(xpath_find_schema_target_int(X(path), &found), NO_ERR) << path;
        return found;
    }
    // A child object by name, choices and cases included (the look-up by name sees through them).
    static obj_template_t *named(obj_template_t *parent, const char *name) {
        for (obj_template_t *obj = obj_first_child(parent); obj; obj = obj_next_child(obj)) {
            if (S(obj_get_name(obj)) == name) {
                return obj;
            }
        }
        return obj_find_child(parent, X("tf"), X(name));
    }
    obj_template_t *child(const char *name) { return named(container_, name); }
    // A reference set holding one leaf with the text.
    val_value_t *reference(const char *name, const char *text) {
        val_free_value(reference_);
        reference_ = val_new_value();
        val_init_from_template(reference_, container_);
        status_t res = NO_ERR;
        val_value_t *leaf = text ? val_make_simval_obj(child(name), X(text), &res) : nullptr;
        if (!text) {
            leaf = val_new_value();
            val_init_from_template(leaf, child(name));
            leaf->btyp = QMX_BT_EMPTY;
            leaf->v.boo = TRUE;
        }
        val_add_child(leaf, reference_);
        return reference_;
    }

    obj_template_t *container_ = nullptr;
    val_value_t *set_ = nullptr;
    val_value_t *reference_ = nullptr;
};

// One parameter: skipped without output while optional mode is off and it is optional;
// otherwise the banner and the prompt by its type with its current value, then 240.
TEST_F(Fill, AParameterIsSkippedOrPromptedFor) {
    struct Case {
        const char *name;
        bool optional_mode;
        const char *ref_text;  // "" no reference; "@" a set flag
        status_t res;
        const char *printed;  // "" nothing at all
    };
    const Case cases[] = {
        {"opt", false, "", INFO_OPERATION_SKIPPED, ""},
        {"must", false, "", ERR_READ_FAILED, "\nEnter string value for leaf <must>"},
        {"must", false, "kept", ERR_READ_FAILED, "\nEnter string value for leaf <must> [kept]"},
        {"opt", true, "", ERR_READ_FAILED, "\nEnter string value for leaf <opt>"},
        {"withdef", true, "", ERR_READ_FAILED, "\nEnter string value for leaf <withdef> [dflt]"},
        {"count", true, "", ERR_READ_FAILED, "\nEnter uint8 value for leaf <count>"},
        {"flag", true, "", ERR_READ_FAILED, "\nShould flag flag be set? [Y, N] [N]"},
        {"flag", true, "@", ERR_READ_FAILED, "\nShould flag flag be set? [Y, N] [Y]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.optional_mode ? " optional" : "") + " " + c.ref_text);
        server_->optional = c.optional_mode ? TRUE : FALSE;
        val_value_t *ref =
            !*c.ref_text ? nullptr : reference(c.name, *c.ref_text == '@' ? nullptr : c.ref_text);
        LogCapture log(LOG_DEBUG_INFO);
        boolean interrupted = TRUE;
        boolean skip_rest = TRUE;
        EXPECT_EQ(get_parm(server_, session_, nullptr, child(c.name), set_, ref, &interrupted, &skip_rest),
                  c.res);
        EXPECT_FALSE(interrupted);
        EXPECT_FALSE(skip_rest);
        if (*c.printed) {
            EXPECT_NE(log.text().find(c.printed), std::string::npos) << log.text();
            EXPECT_NE(log.text().find(std::string("\nFilling ") +
                                      (c.name == std::string("must") ? "mandatory" : "optional")),
                      std::string::npos)
                << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
        EXPECT_EQ(val_get_first_child(set_), nullptr) << "nothing entered";
    }
    server_->optional = FALSE;
}

// Choices: a case already begun asks for its missing objects; a mandatory choice with one case
// takes it without the menu; an optional choice offers 0 to skip, its cases numbered with their
// objects; a case whose only object is a flag sets it without a question.
TEST_F(Fill, ChoicesAndCases) {
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(get_choice(server_, session_, nullptr, child("mode"), set_, nullptr, TRUE, FALSE, nullptr),
              ERR_READ_FAILED);
    EXPECT_NE(log.text().find("\nEnter the number of the selected case statement:\n"
                              "\n  0: skip optional choice 'mode'"
                              "\n  1: case a:"
                              "\n       leaf alpha"
                              "\n       leaf alpha2"
                              "\n  2: case b:"
                              "\n       leaf beta"
                              "\n"
                              "\nEnter case number [0 - 2]: "),
              std::string::npos)
        << log.text();
    EXPECT_FALSE(server_->optional) << "optional mode restored";

    log.clear();
    EXPECT_EQ(get_choice(server_, session_, nullptr, child("only"), set_, nullptr, TRUE, FALSE, nullptr),
              ERR_READ_FAILED);
    EXPECT_EQ(log.text().find("Enter the number"), std::string::npos) << log.text();
    EXPECT_FALSE(server_->optional) << "optional mode restored";

    obj_template_t *caseb = named(child("mode"), "b");
    ASSERT_NE(caseb, nullptr);
    log.clear();
    EXPECT_EQ(get_case(server_, session_, caseb, set_, nullptr, TRUE, FALSE, nullptr), NO_ERR);
    const val_value_t *beta = val_find_child(set_, X("tf"), X("beta"));
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->btyp, QMX_BT_EMPTY);
    EXPECT_EQ(log.text().find("Enter"), std::string::npos) << log.text();
    EXPECT_EQ(get_case(server_, session_, caseb, set_, nullptr, TRUE, FALSE, nullptr), NO_ERR);
    EXPECT_EQ(val_get_child_count(set_), 1u) << "set once";

    // With a case begun, the choice asks only for that case's missing objects: a mandatory
    // choice in write mode asks for the optional ones too, for the time of the choice.
    val_value_t *other = val_new_value();
    val_init_from_template(other, container_);
    status_t res = NO_ERR;
    val_add_child(val_make_simval_obj(child("uno"), X("x"), &res), other);
    log.clear();
    EXPECT_EQ(get_choice(server_, session_, nullptr, child("only"), other, nullptr, TRUE, FALSE, nullptr),
              ERR_READ_FAILED);
    EXPECT_NE(log.text().find("\nEnter more parameters to complete the choice:"), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("<dos>"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("<uno>"), std::string::npos) << log.text();
    EXPECT_FALSE(server_->optional) << "optional mode restored";
    // The optional choice leaves its optional objects alone while optional mode is off.
    val_value_t *alpha = val_make_simval_obj(child("alpha"), X("y"), &res);
    val_add_child(alpha, other);
    log.clear();
    EXPECT_EQ(get_choice(server_, session_, nullptr, child("mode"), other, nullptr, TRUE, FALSE, nullptr),
              NO_ERR);
    EXPECT_EQ(log.text().find("<alpha2>"), std::string::npos) << log.text();
    val_free_value(other);
}

// A question prints its message, the name and the default, and ends with the line source's
// status, cancel as the answer.
TEST_F(Fill, YesNoQuestions) {
    const struct {
        uint32_t defaultanswer;
        const char *name;
        const char *printed;
    } cases[] = {
        {QRN_YESNO_YES, "box",
         "\nAdd optional container 'box'?\nEnter Y for yes, N for no, or C to cancel: [default: Y]"},
        {QRN_YESNO_NO, nullptr,
         "\nAdd optional container \nEnter Y for yes, N for no, or C to cancel: [default: N]"},
    };
    for (const auto &c : cases) {
        LogCapture log(LOG_DEBUG_INFO);
        uint32_t answer = QRN_YESNO_YES;
        EXPECT_EQ(get_yes_no(server_, session_, X("Add optional container "), c.name ? X(c.name) : nullptr,
                             c.defaultanswer, &answer),
                  ERR_READ_FAILED);
        EXPECT_EQ(answer, QRN_YESNO_CANCEL);
        EXPECT_NE(log.text().find(c.printed), std::string::npos) << log.text();
    }
}

// A given value is copied under the target's name; without one the target is asked for with
// optional mode on, which is restored after.
TEST_F(Fill, TargetValues) {
    status_t res = NO_ERR;
    val_value_t *given = val_make_simval_obj(child("alpha"), X("text"), &res);
    ASSERT_NE(given, nullptr);
    val_value_t *copy = get_target_value(server_, session_, nullptr, child("opt"), given, &res, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(res, NO_ERR);
    EXPECT_EQ(S(copy->name), "opt");
    EXPECT_EQ(S(copy->v.str), "text");
    val_free_value(copy);
    val_free_value(given);

    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(get_target_value(server_, session_, nullptr, child("opt"), nullptr, &res, nullptr), nullptr);
    EXPECT_EQ(res, ERR_READ_FAILED);
    EXPECT_NE(log.text().find("\nEnter string value for leaf <opt>"), std::string::npos) << log.text();
    EXPECT_FALSE(server_->optional);

    EXPECT_EQ(get_target_value(server_, session_, nullptr, container_, nullptr, &res, nullptr), nullptr);
    EXPECT_EQ(res, ERR_INT_INVALID_VALUE) << "only leafy targets";
}

// The module of the walks: a mandatory leaf whose type has a default, a password, a presence
// container, a leaf-list with two defaults, a list, and a container that a mandatory leaf makes
// mandatory, in that order; and a command with an optional and a mandatory parameter.
const char *WALK_MODULE = R"(module tw {
  yang-version 1.1;
  namespace "urn:example:tw";
  prefix tw;
  import tesk-qmx { prefix qmx; }
  typedef port-t { type uint16; default 830; }
  container box {
    leaf port { type port-t; mandatory true; }
    leaf secret { type string; qmx:password; }
    container sub { presence "on"; leaf x { type string; } }
    leaf-list tags { type string; default "a"; default "b"; }
    list item { key k; leaf k { type string; } }
    container deep { leaf y { type string; mandatory true; } }
  }
  rpc op {
    input {
      leaf opt { type string; }
      leaf must { type string; mandatory true; }
    }
  }
}
)";

class FillWalk : public Fill {
protected:
    void SetUp() override {
        Fill::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        const std::string file = dir_.file("tw.yang");
        tesk_test::write_file(file, WALK_MODULE);
        qmx_module_t *mod = nullptr;
        ASSERT_EQ(qmxmod_load_module(X(file.c_str()), nullptr, nullptr, &mod), NO_ERR);
        box_ = obj("/tw:box");
        ASSERT_NE(box_, nullptr);
    }
    // A box holding the named children: leaves with a value, containers empty.
    val_value_t *make_box(const std::vector<std::string> &names) {
        val_value_t *box = val_new_value();
        val_init_from_template(box, box_);
        for (const std::string &name : names) {
            obj_template_t *o = obj_find_child(box_, X("tw"), X(name.c_str()));
            status_t res = NO_ERR;
            val_value_t *v = nullptr;
            if (obj_is_leafy(o)) {
                v = val_make_simval_obj(o, X(name == "port" ? "22" : "pass-Word-9"), &res);
            } else {
                v = val_new_value();
                val_init_from_template(v, o);
            }
            EXPECT_NE(v, nullptr) << name;
            val_add_child(v, box);
        }
        return box;
    }
    obj_template_t *box_ = nullptr;
};

// A write-mode walk of a configuration container: what is set is not asked again; with optional
// mode off only mandatory objects are asked (a mandatory leaf with its type's default in
// brackets, a container made mandatory by its leaf, added and walked), and what is not asked
// is copied from the reference; with optional mode on a password shows only that it has a
// value, an optional container or list is a question first, a leaf-list shows every default.
// Each ends at its first prompt with 240, optional mode as it was and no command name left.
TEST_F(FillWalk, AWriteModeWalkAsksForWhatIsMissing) {
    struct Case {
        const char *what;
        bool optional_mode;
        bool banners;
        std::vector<std::string> given;
        std::vector<std::string> printed;  // in this order
        std::vector<std::string> added;    // children of the set after the walk, beyond the given
    };
    const Case cases[] = {
        {"mandatory leaf",
         false,
         true,
         {},
         {"\nFilling container /box:", "\nFilling mandatory leaf /box/port:",
          "\nEnter port-t value for leaf <port> [830]"},
         {}},
        {"no banners", false, false, {}, {"\nEnter port-t value for leaf <port> [830]"}, {}},
        {"mandatory container",
         false,
         true,
         {"port"},
         {"\nFilling container /box/deep:", "\nFilling mandatory leaf /box/deep/y:",
          "\nEnter string value for leaf <y>"},
         {"sub", "deep"}},
        {"password", true, true, {"port"}, {"\nFilling password leaf /box/secret:", "<secret> [****]"}, {}},
        {"optional container",
         true,
         true,
         {"port", "secret"},
         {"\nAdd optional container 'sub'?\nEnter Y for yes, N for no, or C to cancel: [default: Y]"},
         {}},
        {"leaf-list",
         true,
         true,
         {"port", "secret", "sub"},
         {"\nEnter string value for leaf-list <tags> [a, b]"},
         {}},
        {"optional list",
         true,
         true,
         {"port", "secret", "sub", "tags"},
         {"\nAdd optional list 'item'?\nEnter Y for yes, N for no, or C to cancel: [default: Y]"},
         {}},
    };
    // The reference holds the password and a presence container.
    val_value_t *ref = make_box({"secret", "sub"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        val_value_t *set = make_box(c.given);
        server_->optional = c.optional_mode ? TRUE : FALSE;
        server_->fill_banners = c.banners ? TRUE : FALSE;
        server_->fill_objname = X("stale");
        LogCapture log(LOG_DEBUG_INFO);
        boolean interrupted = TRUE;
        EXPECT_EQ(fill_valset(server_, session_, box_, set, ref, TRUE, FALSE, &interrupted), ERR_READ_FAILED);
        EXPECT_FALSE(interrupted);
        size_t at = 0;
        for (const std::string &line : c.printed) {
            const size_t found = log.text().find(line, at);
            EXPECT_NE(found, std::string::npos) << line << "\n--- in ---" << log.text();
            at = found == std::string::npos ? at : found + line.size();
        }
        EXPECT_EQ(log.text().find("Filling") != std::string::npos, c.banners) << log.text();
        EXPECT_EQ(log.text().find("pass-Word-9"), std::string::npos) << "a password is never shown";
        EXPECT_EQ(log.text().find("\nEnter", at), std::string::npos) << "nothing after the first prompt";
        std::vector<std::string> children;
        for (val_value_t *v = val_get_first_child(set); v; v = val_get_next_child(v)) {
            children.push_back(S(v->name));
        }
        std::vector<std::string> want = c.given;
        want.insert(want.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(children, want);
        EXPECT_EQ(server_->optional, c.optional_mode ? TRUE : FALSE);
        EXPECT_EQ(server_->fill_objname, nullptr);
        val_free_value(set);
    }
    server_->optional = FALSE;
    server_->fill_banners = TRUE;
    val_free_value(ref);
}

// A command's parameters: with every mandatory one given nothing is asked; a missing one is
// prompted for (no banner: a parameter is no datastore object) with the command in the
// completion state, and its name is no longer the one being filled once the fill ends.
TEST_F(FillWalk, ACommandAsksOnlyForAMissingMandatoryParameter) {
    obj_template_t *rpc = obj("/tw:op");
    ASSERT_NE(rpc, nullptr);
    obj_template_t *input = obj_find_child(rpc, X("tw"), X("input"));
    ASSERT_NE(input, nullptr);
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "given" : "missing");
        val_value_t *set = val_new_value();
        val_init_from_template(set, input);
        if (given) {
            status_t res = NO_ERR;
            val_add_child(val_make_simval_obj(obj_find_child(input, X("tw"), X("must")), X("v"), &res), set);
        }
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(fill_valset(server_, session_, rpc, set, nullptr, FALSE, FALSE, nullptr),
                  given ? NO_ERR : ERR_READ_FAILED);
        if (given) {
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_NE(log.text().find("\nEnter string value for leaf <must>"), std::string::npos)
                << log.text();
            EXPECT_EQ(log.text().find("Filling"), std::string::npos) << log.text();
            EXPECT_EQ(log.text().find("<opt>"), std::string::npos) << log.text();
            EXPECT_EQ(server_->line_state.completion.cmdobj, rpc);
        }
        EXPECT_EQ(server_->fill_objname, nullptr);
        val_free_value(set);
    }
}

}  // namespace
