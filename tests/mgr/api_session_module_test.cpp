// What a Session finds of the modules: its engine record's modules by name and in order, with
// handles that keep the session's data alive, and the base type at a schema path.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api-session.h"
#include "ext.h"
#include "mgr/api_session_fixture.h"
#include "mgr/api_test_util.h"
#include "mgr_hello.h"
#include "qmx/obj_test_builders.h"
#include "qmx/yang_module_fixture.h"
#include "qmxmod_load.h"
#include "qrn_module.h"
#include "ses_msg.h"
#include "session_cb.h"
#include "support/facade.h"
#include "top.h"
#include "xmlns.h"
#include "yang_data.h"

namespace {

using api_session_test::connected_data;
using api_session_test::data_ptr;
using api_test::failure_of;
using tesk::Session;
using tesk::SessionModule;
using tesk::xstring;
using tesk_test::X;

class SessionModules : public yang_module_fixture::WithGenericRoot {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WithGenericRoot::SetUp());
        // the NETCONF base namespace, which the manager's own module registers in the program
        if (xmlns_find_ns_by_name(X(mgr_test::NC_NS.c_str())) == XMLNS_NULL_NS_ID) {
            xmlns_id_t nc = 0;
            ASSERT_EQ(
                xmlns_register_ns(X(mgr_test::NC_NS.c_str()), X("nc"), X(MGR_HELLO_OWNER), nullptr, &nc),
                NO_ERR);
        }
        obj_build::set_generic_stand_ins(generics_);
        top_init();
        ses_msg_init();
        // the engine's RESTCONF side needs ietf-restconf's yang-data structures compiled
        ext_init();
        ASSERT_EQ(yang_data_init(), NO_ERR);
        ASSERT_TRUE(tesk_test::facade_start(false));
        write("m", module("m", "  container top { leaf s { type string; } }\n  leaf solo { type int8; }"));
        write("n", module("n", "  leaf other { type string; }"));
    }
    void TearDown() override {
        tesk_test::facade_stop();
        yang_data_cleanup();
        ext_cleanup();
        ses_msg_cleanup();
        top_cleanup();
        obj_build::clear_generic_stand_ins();
        WithGenericRoot::TearDown();
    }

    // Loads the module (written before) into the queue.
    qmx_module_t *load_into(const char *name, dlq_hdr_t *modQ) {
        dlq_hdr_t skipQ;
        dlq_createSQue(&skipQ);
        qmx_module_t *mod = nullptr;
        EXPECT_EQ(qmxmod_autoload_module(X(name), nullptr, nullptr, modQ, &skipQ, &mod), NO_ERR) << name;
        return mod;
    }

    obj_build::Schema generics_;
};

// The record's modules by name and in the order of its module list; a name the session does not have gives an
// invalid handle; a handle keeps the session's data, and so its modules, alive.
TEST_F(SessionModules, ModulesOfTheEngineRecord) {
    data_ptr data = connected_data(20);
    // As autoload leaves them: parsed into the manager session's queue, listed by the record.
    for (const char *name : {"m", "n"}) {
        qmx_module_t *mod = load_into(name, &data->mscb->temp_modQ);
        ASSERT_NE(mod, nullptr);
        dlq_enque(&new_modptr(mod, nullptr, nullptr)->qhdr, &data->ownRecord->modptrQ);
    }
    Session session = Session::lookup(20);

    SessionModule m = session.module(xstring("m"));
    ASSERT_TRUE(m.isValid());
    EXPECT_EQ(m.name(), xstring("m"));
    EXPECT_FALSE(session.module(xstring("absent")).isValid());
    std::vector<std::string> names;
    for (const SessionModule &mod : session.modules()) {
        names.push_back(mod.name().str());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"m", "n"}));

    session = Session();
    data.reset();
    EXPECT_EQ(m.name(), xstring("m")) << "the handle holds the data whose manager session owns the module";
    EXPECT_TRUE(m.findObject(xstring("solo")).isValid());
}

// A closed session fails its check first; the default session without its blocks has no
// manager block: 274.
TEST_F(SessionModules, ModuleNeedsAValidSessionWithManagerBlock) {
    data_ptr data = connected_data(21);
    const Session session = Session::lookup(21);
    session._markClosed();
    EXPECT_EQ(failure_of([&] { session.module(xstring("m")); }).first, WARN_SESSION_CLOSED_BY_REMOTE_PEER);
    EXPECT_EQ(failure_of([&] { session.modules(); }).first, WARN_SESSION_CLOSED_BY_REMOTE_PEER);

    const Session fallback = Session::defaultSession();
    fallback.freeEngineBlocks();
    EXPECT_EQ(failure_of([&] { fallback.module(xstring("m")); }).first, ERR_OPERATION_FAILED);
    EXPECT_EQ(failure_of([&] { fallback.modules(); }).first, ERR_OPERATION_FAILED);
}

// The base type at a path of names separated by "/", empty parts skipped, with bit and enum
// names in order; an empty record where the path does not resolve or its end has no type.
TEST_F(SessionModules, TypeInfoAtAPath) {
    const auto loaded = load("t", module("t",
                                         "  container top {\n"
                                         "    leaf e { type enumeration { enum one; enum two; } }\n"
                                         "    leaf b { type bits { bit x; bit y; bit z; } }\n"
                                         "    leaf s { type string; }\n  }"));
    ASSERT_EQ(loaded.res, NO_ERR) << loaded.log;
    const Session session;
    struct Case {
        const char *path;
        uint32_t btype;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"top/e", QMX_BT_ENUM, {"one", "two"}},
        {"/top//b/", QMX_BT_BITS, {"x", "y", "z"}},
        {"top/s", QMX_BT_STRING, {}},
        {"top", QMX_BT_NONE, {}},
        {"top/absent", QMX_BT_NONE, {}},
        {"absent/e", QMX_BT_NONE, {}},
        {"//", QMX_BT_NONE, {}},
    };
    for (const Case &c : cases) {
        const Session::type_info_t info = session.typeInfo(xstring(c.path));
        EXPECT_EQ(info.btype, c.btype) << c.path;
        std::vector<std::string> names;
        for (const xstring &name : info.names) {
            names.push_back(name.str());
        }
        EXPECT_EQ(names, c.names) << c.path;
    }
    EXPECT_EQ(session.typeInfo(xstring(nullptr)).btype, QMX_BT_NONE);
}

}  // namespace
