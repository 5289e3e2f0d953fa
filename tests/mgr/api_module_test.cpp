// Module handles and temporary engine server contexts: modules are loaded through the module
// loader from small inline modules into a server context's own module set, the way a
// session's modules are, and the context goes with the stand-in owner of the handles.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api-module.h"
#include "api-status.h"
#include "device_cfg.h"
#include "mgr/api_test_util.h"
#include "qmxmod_load.h"
#include "qrn/profile_fixture.h"
#include "server_cb.h"
#include "server_cb_free.h"
#include "support/test_util.h"

namespace {

using api_test::failure_of;
using api_test::shown;
using tesk::SessionModule;
using tesk::SessionObject;
using tesk::xstring;
using tesk_test::X;

// What a Session would hold: a registered server context whose modules go with it.
struct Owner {
    // The token is set before the context is looked up with it, which relies on token being
    // declared before cb. The lookup can fail, hence the check. Both saving switches are turned
    // off so that a test context does not save devices or users.
    explicit Owner(const char *name)
        : token(new_server_cb(X(name), FALSE)), cb(find_server_cb(token, FALSE)) {
        if (cb) {
            cb->autodevices = FALSE;
            cb->autousers = FALSE;
        }
    }
    // Takes the context out of the registry together with its modules, so a module pointer from
    // load() must not be used once the Owner is gone, unless a handle keeps the Owner alive.
    ~Owner() { remove_server_cb(token); }
    // A copy would hold the same token and remove the same context a second time.
    Owner(const Owner &) = delete;
    Owner &operator=(const Owner &) = delete;

    // Loads the module (written before) into the context's module set.
    qmx_module_t *load(const char *name) {
        // The loader gets this context's own queue as the place for modules and an empty skip
        // queue that lives only for the call.
        dlq_hdr_t skipQ;
        dlq_createSQue(&skipQ);
        qmx_module_t *mod = nullptr;
        const status_t res = qmxmod_autoload_module(X(name), nullptr, nullptr, &cb->modQ, &skipQ, &mod);
        // An EXPECT, because a fatal assertion cannot be used in a function that returns a value.
        // The caller gets null on failure and has to assert on it.
        EXPECT_EQ(res, NO_ERR) << name;
        return res == NO_ERR ? mod : nullptr;
    }

    // Must stay above cb: members are initialised in the order they are declared, and cb is found
    // by this token.
    tesk::Token token;
    server_cb_t *cb;
};

class Modules : public yang_module_fixture::WithGenericRoot {
protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp only leaves that function, so it has to be checked
        // here to stop this one as well.
        ASSERT_NO_FATAL_FAILURE(WithGenericRoot::SetUp());
        // Both files are written before any test loads "m", whose include statement makes the
        // loader look for "part". The submodule adds the leaf "extra" to the module.
        write("part", submodule("part", "m", "  leaf extra { type string; }"));
        write("m",
              "module m {\n  yang-version 1.1;\n  namespace \"urn:t:m\";\n  prefix mm;\n"
              "  include part;\n  organization \"Org\";\n  contact \"someone\";\n"
              "  description \"A module.\";\n  reference \"RFC 1\";\n  revision 2021-02-03;\n"
              "  container top { leaf a { type string; } container box { leaf b { type int8; } } }\n"
              "  leaf solo { type string; }\n  rpc go;\n}\n");
    }
};

TEST(SessionModuleInvalid, EveryOperationThrowsModuleNotFound) {
    const SessionModule empty;
    EXPECT_FALSE(empty.isValid());
    // A handle made from a null module is the same kind of invalid handle as a default one, not an
    // error at construction.
    EXPECT_FALSE(SessionModule(nullptr).isValid());
    // One call for each operation, so that a method added without its validity check can be caught
    // by adding one line here. findObject is in the list too: it throws on an invalid handle,
    // though it does not throw for an unknown name on a valid one.
    const std::vector<std::function<void()>> ops{
        [&] { empty.checkValid(); },   [&] { empty.name(); },       [&] { empty.prefix(); },
        [&] { empty.organization(); }, [&] { empty.contact(); },    [&] { empty.description(); },
        [&] { empty.reference(); },    [&] { empty.mainName(); },   [&] { empty.version(); },
        [&] { empty.namespaceUri(); }, [&] { empty.sourceFile(); }, [&] { empty.findObject("x"); },
        [&] { empty.objects(); },
    };
    for (std::size_t i = 0; i < ops.size(); i++) {
        // Status and whole message are compared, so the class name in the text is part of what
        // callers may rely on.
        EXPECT_EQ(failure_of(ops[i]),
                  std::make_pair(ERR_MODULE_NOT_FOUND,
                                 std::string("tried to use invalid SessionModule ('module not found')")))
            << "operation " << i;
    }
}

TEST_F(Modules, FieldsAndObjectsOfAModuleAndItsSubmodule) {
    Owner owner("modules-fields");
    qmx_module_t *mod = owner.load("m");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(dlq_firstRec<qmx_module_t>(&owner.cb->modQ), mod) << "the context holds the module";

    const SessionModule m(mod);
    struct Case {
        const char *what;
        xstring got;
        std::string want;
    };
    // The descriptive texts are kept only when the library saves descriptions.
    const bool descr = qmx_get_save_descriptions();
    // The organization is expected whether or not descriptions are saved, unlike the contact,
    // description and reference. The shown() helper puts quotes around a text and gives "(null)"
    // for a null one, so a missing text cannot pass for an empty one.
    for (const Case &c : std::vector<Case>{{"name", m.name(), "'m'"},
                                           {"prefix", m.prefix(), "'mm'"},
                                           {"organization", m.organization(), "'Org'"},
                                           {"contact", m.contact(), descr ? "'someone'" : "(null)"},
                                           {"description", m.description(), descr ? "'A module.'" : "(null)"},
                                           {"reference", m.reference(), descr ? "'RFC 1'" : "(null)"},
                                           {"mainName", m.mainName(), "'m'"},
                                           {"version", m.version(), "'2021-02-03'"},
                                           {"namespaceUri", m.namespaceUri(), "'urn:t:m'"}}) {
        EXPECT_EQ(shown(c.got), c.want) << c.what;
    }
    // Only the end is compared, since the folder before it is chosen by the fixture.
    EXPECT_TRUE(m.sourceFile().str().ends_with("/m.yang")) << shown(m.sourceFile());

    std::vector<std::string> names;
    for (const SessionObject &obj : m.objects()) {
        names.push_back(obj.name().str());
    }
    // The module's own definitions come first in the order written, the rpc among them, and those
    // of the submodule follow.
    EXPECT_EQ(names, (std::vector<std::string>{"top", "solo", "go", "extra"}))
        << "the submodule's definitions join the module's";
    EXPECT_EQ(shown(m.findObject("top").child("box").child("b").name()), "'b'");
    EXPECT_FALSE(m.findObject("nothing").isValid()) << "not defined: invalid, no throw";
    EXPECT_FALSE(m.findObject(nullptr).isValid());

    qmx_module_t *part = find_module_que_ex(&owner.cb->modQ, X("part"), nullptr);
    ASSERT_NE(part, nullptr);
    const SessionModule sub(part);
    EXPECT_EQ(shown(sub.name()), "'part'");
    // For a submodule the main name and the namespace are those of the module it belongs to, while
    // its name stays its own.
    EXPECT_EQ(shown(sub.mainName()), "'m'");
    EXPECT_EQ(shown(sub.namespaceUri()), "'urn:t:m'");
    // This is the prefix from the submodule's belongs-to statement, 'm', and not the 'mm' the
    // module gives itself.
    EXPECT_EQ(shown(sub.prefix()), "'m'") << "the prefix it gives the module it belongs to";
}

// A session's modules go with the session's data: a handle made through it keeps that data,
// so neither the module nor its objects are freed under a handle that still reads them.
TEST_F(Modules, HandlesKeepTheirOwnerAndItsModulesAlive) {
    auto owner = std::make_shared<Owner>("modules-owner");
    // The weak pointer shows whether the owner still lives without keeping it alive.
    const std::weak_ptr<Owner> watch = owner;
    qmx_module_t *mod = owner->load("m");
    ASSERT_NE(mod, nullptr);

    SessionModule m(mod, owner);
    SessionModule copy = m;
    // The two objects are reached by different calls, findObject and objects(), so both ways of
    // making an object are shown to carry the owner on. Index 1 is "solo", after "top".
    SessionObject box = m.findObject("top").child("box");
    SessionObject solo = m.objects().at(1);
    // From here on only the handles hold the owner.
    owner.reset();
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(shown(m.mainName()), "'m'");

    m = SessionModule();
    copy = SessionModule();
    EXPECT_FALSE(watch.expired()) << "objects made through the module keep its owner";
    EXPECT_EQ(shown(box.child("b").name()), "'b'");
    EXPECT_EQ(shown(box.moduleName()), "'m'");
    // With box gone, solo alone must still hold the owner; only when it goes too may the module be
    // freed.
    box = SessionObject();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(shown(solo.name()), "'solo'");
    solo = SessionObject();
    EXPECT_TRUE(watch.expired()) << "the last handle lets the owner and its modules go";
}

// The first temporary context of the process: this binary makes no other before.
TEST(TempServerCb, NamesCountLikeAnOdometer) {
    // The expected names hold only while this test runs before SavingIsOffWhenItGoes, the other
    // one here that makes a temporary context, because the count runs on through the process.
    auto name_of = [](const std::shared_ptr<server_cb_t> &cb) { return tesk_test::S(cb->name); };
    std::shared_ptr<server_cb_t> first = tesk::tempServerCb();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(name_of(first), "tempServerCbs-aaaaaaaaaaab");
    // This context goes at the end of the statement, yet its name is not given out again: the
    // count moves on.
    EXPECT_EQ(name_of(tesk::tempServerCb()), "tempServerCbs-aaaaaaaaaaac");
    std::string last;
    // The names ending in b and c are taken, so 23 more run from d to z. The next one carries into
    // the letter to the left: "az" is followed by "ba".
    for (int i = 0; i < 23; i++) {
        last = name_of(tesk::tempServerCb());
    }
    EXPECT_EQ(last, "tempServerCbs-aaaaaaaaaaaz");
    EXPECT_EQ(name_of(tesk::tempServerCb()), "tempServerCbs-aaaaaaaaaaba");

    // Looking the context up by name proves that it is registered, not merely allocated, and that
    // it is the very object the pointer holds.
    const tesk::Token token("server_cbs", "tempServerCbs-aaaaaaaaaaab");
    EXPECT_EQ(find_server_cb(token, FALSE), first.get());
    std::shared_ptr<server_cb_t> copy = first;
    first.reset();
    EXPECT_EQ(find_server_cb(token, FALSE), copy.get());
    copy.reset();
    EXPECT_EQ(find_server_cb(token, FALSE), nullptr) << "gone with the last pointer";
}

// A temporary context keeps its saving switches off, whatever start-up gives the default one,
// and never writes the user's profile files when it goes.
using TempServerCbFiles = profile_fixture::ProfileFiles;
TEST_F(TempServerCbFiles, SavingIsOffWhenItGoes) {
    {
        // The inner block makes the context go before the files are looked for.
        std::shared_ptr<server_cb_t> cb = tesk::tempServerCb();
        EXPECT_FALSE(cb->autodevices);
        EXPECT_FALSE(cb->autousers);
        status_t res = NO_ERR;
        // A device is added so that there is something that could be saved; with an empty context
        // the missing files would prove little.
        device_cfg_t *device = make_device_cfg(X("d"), X("h.example"), 830, 3, nullptr, 0, nullptr, &res);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(add_device_cfg(cb.get(), device), NO_ERR);
    }
    EXPECT_FALSE(std::filesystem::exists(default_devices()));
    EXPECT_FALSE(std::filesystem::exists(default_users()));
}

}  // namespace
