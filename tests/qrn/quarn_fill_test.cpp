// Filling without an input line: what needs no answer runs (skips, flags, a mandatory choice's
// one case, copies of a given value), and every prompt or question is printed as the client
// prints it before the line source's 240 ends the fill.

#include <gtest/gtest.h>

#include <string>

#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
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

}  // namespace
