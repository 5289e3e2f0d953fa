// The module loader as the schema core reaches it: nothing loads and every entry answers a
// clear status while no loader is installed; the loader installs itself when it starts and
// withdraws when it stops; and the core's entries (a module-qualified name, the NMDA
// modules, a leafref path's prefix) hand their requests to it unchanged and load real files.

#include "qmx_loadhook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ext.h"
#include "qmx.h"
#include "qmx/obj_test_builders.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "qmx_nmda.h"
#include "qmxmod.h"
#include "qmxmod_load.h"
#include "support/test_util.h"
#include "typ.h"
#include "typ_base.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath.h"
#include "xpath_yang.h"
#include "yang_pcb.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// Puts back whatever loader was installed before the test.
class LoaderGuard {
public:
    // Saving in the constructor and restoring in the destructor puts the loader back even when a
    // failed ASSERT ends the test early. Copying is barred, as two guards would restore the same
    // loader twice.
    LoaderGuard() : saved_(qmx_get_loader()) {}
    ~LoaderGuard() { qmx_set_loader(saved_); }
    LoaderGuard(const LoaderGuard &) = delete;
    LoaderGuard &operator=(const LoaderGuard &) = delete;

private:
    const qmx_loader_t *saved_;
};

// A loader that writes down every request and answers with a status the test chooses (a
// non-null module only on success).
struct Request {
    // The strings are copies, while the pointers are kept just to compare identity. One slot
    // serves both entries: it holds the queue of saved deviations for a module request and the
    // parser control block for an import request. The parent is null for a module request.
    std::string entry;
    std::string modname;
    std::string revision;  // empty for none
    const void *savedevQ_or_pcb;
    const qmx_module_t *parent;
};

// The loader table holds plain function pointers with no room for an object, so the state is
// static. It outlives a test and has to be reset between tests.
struct Recorder {
    static inline std::vector<Request> requests;
    static inline std::vector<status_t> answers;  // taken in order; NO_ERR once they run out
    static inline qmx_module_t *answer_mod = nullptr;

    // Takes the first prepared answer and removes it. A failure clears the returned module, and
    // once the answers are used up each call succeeds with answer_mod, which may be null.
    static status_t next(qmx_module_t **retmod) {
        status_t res = NO_ERR;
        if (!answers.empty()) {
            res = answers.front();
            answers.erase(answers.begin());
        }
        *retmod = res == NO_ERR ? answer_mod : nullptr;
        return res;
    }
    static status_t load_module(const xmlChar *modname, const xmlChar *revision, dlq_hdr_t *savedevQ,
                                qmx_module_t **retmod) {
        requests.push_back({"module", S(modname), revision ? S(revision) : "", savedevQ, nullptr});
        return next(retmod);
    }
    static status_t load_import(const xmlChar *modname, const xmlChar *revision, yang_pcb_t *pcb,
                                qmx_module_t *parent, qmx_module_t **retmod) {
        requests.push_back({"import", S(modname), revision ? S(revision) : "", pcb, parent});
        return next(retmod);
    }
    static void reset() {
        requests.clear();
        answers.clear();
        answer_mod = nullptr;
    }
};

constexpr qmx_loader_t kRecorder{Recorder::load_module, Recorder::load_import};
constexpr qmx_loader_t kEmptyTable{nullptr, nullptr};

// The import gets its own copies of the strings and joins the queue of its module, so tests do not
// free it themselves. A null revision means that the import names none.
qmx_import_t *add_import(qmx_module_t *mod, const char *modname, const char *prefix, const char *revision) {
    qmx_import_t *imp = qmx_new_import();
    imp->module = xml_strdup(X(modname));
    imp->prefix = xml_strdup(X(prefix));
    imp->revision = revision ? xml_strdup(X(revision)) : nullptr;
    dlq_enque(&imp->qhdr, &mod->importQ);
    return imp;
}

// ---- without a loader, and through a recording one

class LoaderEntries : public ::testing::Test {
protected:
    void SetUp() override { Recorder::reset(); }
    void TearDown() override { Recorder::reset(); }

    // Members are destroyed in reverse order, so the schema goes before the guard puts the earlier
    // loader back.
    LoaderGuard guard_;
    obj_build::Schema schema_;
};

TEST_F(LoaderEntries, WithoutALoaderEveryEntryAnswersNotSupported) {
    qmx_module_t *user = schema_.module("user", "u");
    qmx_import_t *imp = add_import(user, "types", "t", "2020-01-01");
    struct Table {
        const char *what;
        const qmx_loader_t *table;
    } tables[] = {{"no table", nullptr}, {"a table without entries", &kEmptyTable}};
    for (const Table &t : tables) {
        SCOPED_TRACE(t.what);
        qmx_set_loader(t.table);
        EXPECT_EQ(qmx_get_loader(), t.table);
        // The impossible address 1 shows that the entry itself clears the result on failure.
        // Starting from null would hide an entry that leaves it untouched.
        qmx_module_t *mod = reinterpret_cast<qmx_module_t *>(1);
        EXPECT_EQ(qmx_loader_load_module(X("types"), nullptr, nullptr, &mod), ERR_OPERATION_NOT_SUPPORTED);
        EXPECT_EQ(mod, nullptr);
        mod = reinterpret_cast<qmx_module_t *>(1);
        yang_pcb_t *ypcb = yang_new_pcb();
        EXPECT_EQ(qmx_loader_load_import(X("types"), nullptr, ypcb, user, &mod), ERR_OPERATION_NOT_SUPPORTED);
        EXPECT_EQ(mod, nullptr);
        EXPECT_EQ(qmx_nmda_load_modules(nullptr), ERR_OPERATION_NOT_SUPPORTED);
        uint32_t kind = QMX_DEFKIND_TYPEDEF;
        // This entry has no status to return, so a missing loader shows as a null result and an
        // import whose module stays unset.
        EXPECT_EQ(qmx_locate_modqual_import(nullptr, imp, X("port"), &kind), nullptr);
        EXPECT_EQ(imp->mod, nullptr);
        xpath_pcb_t *xpcb = xpath_new_pcb(X("/t:x"), nullptr);
        xpath_set_load_import(xpcb, ypcb);
        // The prefix is resolved through the imports of the module named in error_pos, so without
        // this line t would have nothing to stand for.
        xpcb->error_pos.mod = user;
        mod = reinterpret_cast<qmx_module_t *>(1);
        EXPECT_EQ(xpath_yang_load_prefix_module(xpcb, X("t"), &mod), ERR_OPERATION_NOT_SUPPORTED);
        EXPECT_EQ(mod, nullptr);
        // The link to the parser control block is cleared before either block is freed.
        xpath_clear_load_import(xpcb);
        xpath_free_pcb(xpcb);
        yang_free_pcb(ypcb);
    }
    // The recorder was never installed, so a request here would mean that an entry kept using a
    // loader other than the one set.
    EXPECT_TRUE(Recorder::requests.empty());
    // The missing result pointer is reported ahead of the missing loader: the table without
    // entries is still installed at this point.
    EXPECT_EQ(qmx_loader_load_module(X("types"), nullptr, nullptr, nullptr), ERR_MISSING_PARAMETER);
}

TEST_F(LoaderEntries, ModuleQualifiedNameAsksForItsImportWithTheCompilesDeviations) {
    qmx_set_loader(&kRecorder);
    qmx_module_t *types = schema_.module("types", "t");
    // This is the very object that the last case must return, so the check compares pointers, not
    // names.
    typ_template_t *port = obj_build::Schema::typedef_in(&types->typeQ, "port");
    qmx_module_t *user = schema_.module("user", "u");
    qmx_import_t *imp = add_import(user, "types", "t", "2020-01-01");
    yang_pcb_t *ypcb = yang_new_pcb();
    dlq_hdr_t devQ;
    dlq_createSQue(&devQ);
    struct Case {
        // The order of the cases matters: the last one sets the module of the import, and all the
        // earlier ones expect it to be null. The first case passes no parser control block, so its
        // request must carry no deviations, although the queue is attached to ypcb throughout.
        const char *what;
        yang_pcb_t *pcb;
        boolean deviationmode;
        status_t answer;
        bool asked;
        const void *devq;
        void *found;
    } cases[] = {
        {"outside a compile", nullptr, false, ERR_MODULE_NOT_FOUND, true, nullptr, nullptr},
        {"deviation pass reads only what is loaded", ypcb, true, NO_ERR, false, nullptr, nullptr},
        {"compile with saved deviations", ypcb, false, ERR_MODULE_NOT_FOUND, true, &devQ, nullptr},
        {"loaded", ypcb, false, NO_ERR, true, &devQ, port},
    };
    ypcb->savedevQ = &devQ;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder::requests.clear();
        // An answer is prepared even for the deviation pass, where the loader must not be asked. A
        // request made by mistake would then succeed and show up in the checks.
        Recorder::answers = {c.answer};
        Recorder::answer_mod = types;
        ypcb->deviationmode = c.deviationmode;
        uint32_t kind = QMX_DEFKIND_TYPEDEF;
        EXPECT_EQ(qmx_locate_modqual_import(c.pcb, imp, X("port"), &kind), c.found);
        ASSERT_EQ(Recorder::requests.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            const Request &r = Recorder::requests.front();
            EXPECT_EQ(r.entry, "module");
            EXPECT_EQ(r.modname, "types");
            EXPECT_EQ(r.revision, "2020-01-01");
            EXPECT_EQ(r.savedevQ_or_pcb, c.devq);
        }
        // A failed request must leave the import without a module, so that a later case can ask
        // again.
        EXPECT_EQ(imp->mod, c.found ? types : nullptr);
    }
    yang_free_pcb(ypcb);
}

TEST_F(LoaderEntries, NmdaModulesLoadInOrderAndStopAtTheFirstFailure) {
    qmx_set_loader(&kRecorder);
    dlq_hdr_t devQ;
    dlq_createSQue(&devQ);
    struct Case {
        // Each case lists the statuses to hand out and the names that must be asked for. When
        // ietf-datastores fails, ietf-origin must not be requested, and the status of the failing
        // load is passed on as the result.
        std::vector<status_t> answers;
        status_t result;
        std::vector<std::string> asked;
    } cases[] = {
        {{NO_ERR, NO_ERR}, NO_ERR, {"ietf-datastores", "ietf-origin"}},
        {{ERR_MODULE_NOT_FOUND}, ERR_MODULE_NOT_FOUND, {"ietf-datastores"}},
        {{NO_ERR, ERR_WRONG_VERSION}, ERR_WRONG_VERSION, {"ietf-datastores", "ietf-origin"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked.size());
        Recorder::requests.clear();
        Recorder::answers = c.answers;
        EXPECT_EQ(qmx_nmda_load_modules(&devQ), c.result);
        std::vector<std::string> asked;
        for (const Request &r : Recorder::requests) {
            asked.push_back(r.modname);
            EXPECT_EQ(r.entry, "module");
            EXPECT_EQ(r.revision, "");
            // The caller's queue has to reach the loader as the same pointer, for each of the
            // modules.
            EXPECT_EQ(r.savedevQ_or_pcb, &devQ);
        }
        EXPECT_EQ(asked, c.asked);
    }
}

TEST_F(LoaderEntries, LeafrefPrefixAsksForTheImportOfTheModuleBeingCompiled) {
    qmx_set_loader(&kRecorder);
    qmx_module_t *user = schema_.module("user", "u");
    add_import(user, "other", "o", "2023-05-05");
    qmx_module_t *other = schema_.module("other", "o");
    Recorder::answer_mod = other;
    yang_pcb_t *ypcb = yang_new_pcb();
    xpath_pcb_t *xpcb = xpath_new_pcb(X("/o:x"), nullptr);
    // Gives the path parser the control block that is later expected, unchanged, in the import
    // request.
    xpath_set_load_import(xpcb, ypcb);
    xpcb->error_pos.mod = user;
    // The failure comes second on purpose of the loop's checks: a request is still expected after
    // a success, so an answer from the earlier round must not be reused, and the result has to be
    // null again.
    for (status_t answer : {NO_ERR, ERR_MODULE_NOT_FOUND}) {
        SCOPED_TRACE(answer);
        Recorder::requests.clear();
        Recorder::answers = {answer};
        qmx_module_t *mod = nullptr;
        EXPECT_EQ(xpath_yang_load_prefix_module(xpcb, X("o"), &mod), answer);
        EXPECT_EQ(mod, answer == NO_ERR ? other : nullptr);
        ASSERT_EQ(Recorder::requests.size(), 1u);
        const Request &r = Recorder::requests.front();
        EXPECT_EQ(r.entry, "import");
        // The prefix o has been turned into the module name and revision of the matching import
        // before the loader is asked.
        EXPECT_EQ(r.modname, "other");
        EXPECT_EQ(r.revision, "2023-05-05");
        EXPECT_EQ(r.savedevQ_or_pcb, ypcb);
        // The parent is the module that holds the import, not the one being loaded.
        EXPECT_EQ(r.parent, user);
    }
    xpath_clear_load_import(xpcb);
    xpath_free_pcb(xpcb);
    yang_free_pcb(ypcb);
}

// ---- the real loader over module files

class LoaderFiles : public yang_module_fixture::ModuleText {
protected:
    void SetUp() override {
        ModuleText::SetUp();
        // The base types are loaded before any module file is read, as the typedef in types builds
        // on uint16.
        ASSERT_EQ(typ_load_basetypes(), NO_ERR);
        ASSERT_EQ(xmlns_register_fixed(), NO_ERR);
        ext_init();
        // Writing the file loads nothing yet. Each test decides when the import is first followed.
        write("types", module("types", "  typedef port { type uint16; }\n"));
        user_ = schema_.module("user", "u", 2);  // YANG 1.1, as the module it imports
        imp_ = add_import(user_, "types", "t", nullptr);
    }
    void TearDown() override {
        // What the modules hold is dropped before the base types they build on are unloaded.
        forget();
        ext_cleanup();
        ModuleText::TearDown();
        typ_unload_basetypes();
    }

    obj_build::Schema schema_;
    qmx_module_t *user_ = nullptr;
    qmx_import_t *imp_ = nullptr;
};

TEST_F(LoaderFiles, TheLoaderInstallsItselfWhileItRuns) {
    EXPECT_EQ(qmx_get_loader(), qmxmod_loader());
    // Stopping the loader must also take its table out, so the lookup below finds no way to read
    // the file, although it exists.
    qmxmod_cleanup();
    EXPECT_EQ(qmx_get_loader(), nullptr);
    uint32_t kind = QMX_DEFKIND_TYPEDEF;
    EXPECT_EQ(qmx_locate_modqual_import(nullptr, imp_, X("port"), &kind), nullptr);
    EXPECT_EQ(qmx_find_module(X("types"), nullptr), nullptr) << "nothing was read";
    // Starts the loader again, which must install its table without a separate call and leaves the
    // fixture in the state that TearDown expects.
    start();
    EXPECT_EQ(qmx_get_loader(), qmxmod_loader());
}

TEST_F(LoaderFiles, ModuleQualifiedNameLoadsTheFileOnlyWithALoader) {
    LoaderGuard guard;
    // The round without a loader has to come first: a successful load registers types, and the
    // checks for an absent module would then fail. The cast gives both elements the same type,
    // without which the list could not be deduced from a bare nullptr.
    for (const qmx_loader_t *table : {static_cast<const qmx_loader_t *>(nullptr), qmxmod_loader()}) {
        SCOPED_TRACE(table ? "installed" : "not installed");
        qmx_set_loader(table);
        uint32_t kind = QMX_DEFKIND_TYPEDEF;
        auto *typ = static_cast<typ_template_t *>(qmx_locate_modqual_import(nullptr, imp_, X("port"), &kind));
        qmx_module_t *registered = qmx_find_module(X("types"), nullptr);
        if (!table) {
            EXPECT_EQ(typ, nullptr);
            EXPECT_EQ(imp_->mod, nullptr);
            EXPECT_EQ(registered, nullptr);
            continue;
        }
        ASSERT_NE(typ, nullptr);
        EXPECT_EQ(S(typ->name), "port");
        ASSERT_NE(registered, nullptr);
        // The import must point at the registered module itself, not at a second copy of it.
        EXPECT_EQ(imp_->mod, registered);
        // The import names no revision, so the version comes from the module that was found.
        EXPECT_EQ(S(registered->version), "2020-01-01");
    }
    // The comparison with yanglint runs only where that program is available, so its absence does
    // not fail the test.
    if (has_yanglint()) {
        EXPECT_EQ(tesk_test::run_program({"yanglint", p("mods/types.yang")}), 0) << "the peer reads it too";
    }
}

TEST_F(LoaderFiles, LeafrefPrefixLoadsTheImportOnlyWithALoader) {
    LoaderGuard guard;
    yang_pcb_t *ypcb = yang_new_pcb();
    xpath_pcb_t *xpcb = xpath_new_pcb(X("/t:x"), nullptr);
    // Both rounds share one pair of control blocks, so the refused request in the first round must
    // leave them fit for the second.
    xpath_set_load_import(xpcb, ypcb);
    xpcb->error_pos.mod = user_;
    for (const qmx_loader_t *table : {static_cast<const qmx_loader_t *>(nullptr), qmxmod_loader()}) {
        SCOPED_TRACE(table ? "installed" : "not installed");
        qmx_set_loader(table);
        qmx_module_t *mod = nullptr;
        const status_t res = xpath_yang_load_prefix_module(xpcb, X("t"), &mod);
        if (!table) {
            EXPECT_EQ(res, ERR_OPERATION_NOT_SUPPORTED);
            EXPECT_EQ(mod, nullptr);
            EXPECT_EQ(qmx_find_module(X("types"), nullptr), nullptr);
            continue;
        }
        // These are ASSERTs because the next check reads through mod, which is null after a failed
        // load.
        ASSERT_EQ(res, NO_ERR);
        ASSERT_NE(mod, nullptr);
        EXPECT_EQ(S(mod->name), "types");
        EXPECT_EQ(qmx_find_module(X("types"), nullptr), mod);
    }
    xpath_clear_load_import(xpcb);
    xpath_free_pcb(xpcb);
    yang_free_pcb(ypcb);
}

TEST_F(LoaderFiles, NmdaModulesLoadOnlyWithALoader) {
    LoaderGuard guard;
    for (const qmx_loader_t *table : {static_cast<const qmx_loader_t *>(nullptr), qmxmod_loader()}) {
        SCOPED_TRACE(table ? "installed" : "not installed");
        qmx_set_loader(table);
        // No deviations are passed here, and the load has to work without them.
        const status_t res = qmx_nmda_load_modules(nullptr);
        EXPECT_EQ(res, table ? NO_ERR : ERR_OPERATION_NOT_SUPPORTED);
        const bool loaded = table != nullptr;
        // Comparing with loaded covers both rounds: neither module may be registered after the
        // refusal, and both must be after the success.
        EXPECT_EQ(qmx_find_module(X("ietf-datastores"), nullptr) != nullptr, loaded);
        EXPECT_EQ(qmx_find_module(X("ietf-origin"), nullptr) != nullptr, loaded);
    }
}

}  // namespace
