// NMDA datastores and origins: the name tables, the datastore records behind them, the
// identityref values that name them by their identity's module, and origins written by the
// XML writer, checked by yanglint and read back.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ext.h"
#include "qmx/mem_session.h"
#include "qmx/own_generic_objects.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_nmda.h"
#include "qmx_settings.h"
#include "val.h"
#include "val_attr.h"
#include "xml_msg.h"
#include "xml_wr.h"
#include "yang_annot.h"

namespace {

using tesk_test::S;
using tesk_test::X;

TEST(QmxNmdaTable, DatastoreNamesRecordsAndKinds) {
    struct row_t {
        qmx_nmda_ds_t ds;
        const char *name;
        const char *full;
        bool writable;
        bool conventional;
        // The value 0 is shared by running, none and intended, so it cannot be read as "no
        // configuration"; a caller has to look at the datastore itself.
        uint32_t cfg_id;
    };
    const row_t rows[] = {
        {QMX_NMDA_DS_NONE, "none", "none", false, false, 0},
        {QMX_NMDA_DS_CANDIDATE, "candidate", "ds:candidate", true, true, 1},
        {QMX_NMDA_DS_RUNNING, "running", "ds:running", true, true, 0},
        {QMX_NMDA_DS_STARTUP, "startup", "ds:startup", true, true, 2},
        {QMX_NMDA_DS_INTENDED, "intended", "ds:intended", false, true, 0},
        {QMX_NMDA_DS_OPERATIONAL, "operational", "ds:operational", false, false, 3},
        {QMX_NMDA_DS_FACTORY_DEFAULT, "factory-default", "fd:factory-default", false, true, 4},
    };
    for (const row_t &r : rows) {
        EXPECT_EQ(S(qmx_nmda_get_ds_str(r.ds)), r.name);
        EXPECT_EQ(S(qmx_nmda_get_full_ds_str(r.ds)), r.full);
        EXPECT_EQ(qmx_nmda_ds_writable(r.ds), r.writable) << r.name;
        EXPECT_EQ(qmx_nmda_ds_conventional(r.ds), r.conventional) << r.name;
        EXPECT_EQ(qmx_nmda_get_cfg_id(r.ds), r.cfg_id) << r.name;
        // The short name has to lead back to the same enumeration value. The "none" row passes as
        // well, because a name that is not known also gives QMX_NMDA_DS_NONE.
        EXPECT_EQ(qmx_nmda_get_ds_enum(X(r.name)), r.ds) << r.name;
    }
    // only the short names name a datastore
    for (const char *other : {"ds:running", "fd:factory-default", "Running", "", "none"}) {
        // The match is exact and depends on case, so "Running" is refused, and a prefixed name
        // such as "ds:running" is not cut down to its last part.
        EXPECT_EQ(qmx_nmda_get_ds_enum(X(other)), QMX_NMDA_DS_NONE) << other;
    }
    EXPECT_EQ(qmx_nmda_get_ds_enum(nullptr), QMX_NMDA_DS_NONE);
}

TEST(QmxNmdaTable, NumbersPastTheTablesAreInternalErrors) {
    // The datastore table above has seven rows, so index 7 is the first one past its end.
    const auto past = static_cast<qmx_nmda_ds_t>(7);
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_EQ(S(qmx_nmda_get_ds_str(past)), "none");
    EXPECT_EQ(S(qmx_nmda_get_full_ds_str(past)), "none");
    EXPECT_EQ(qmx_nmda_get_cfg_id(past), 0u);
    EXPECT_FALSE(qmx_nmda_ds_writable(past));
    EXPECT_FALSE(qmx_nmda_ds_conventional(past));
    EXPECT_EQ(S(qmx_nmda_get_origin_str(static_cast<qmx_nmda_origin_t>(7))), "none");
    // Five datastore calls and one origin call were made with a number out of range, and each has
    // to log one internal error while still returning a usable default.
    EXPECT_EQ(yang_module_fixture::count(log.text(), "INTERNAL"), 6u) << log.text();
}

TEST(QmxNmdaParams, FiltersAreOwnedByTheParameters) {
    qmx_nmda_params_t *params = qmx_nmda_new_params();
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->datastore, QMX_NMDA_DS_NONE);
    EXPECT_FALSE(params->with_origin);
    EXPECT_TRUE(dlq_isEmpty(&params->origin_filterQ));
    // The filters are queued at the tail, so the first record checked below is still the learned
    // one after the system one has been added.
    for (qmx_nmda_origin_t origin : {QMX_NMDA_ORIG_LEARNED, QMX_NMDA_ORIG_SYSTEM}) {
        qmx_nmda_origin_filter_t *filter = qmx_nmda_new_origin_filter(origin);
        ASSERT_NE(filter, nullptr);
        // From here on the parameters own the filter. The test must not free it itself, since
        // qmx_nmda_free_params releases the queue together with its records.
        dlq_enque(&filter->qhdr, &params->origin_filterQ);
    }
    EXPECT_EQ(dlq_firstRec<qmx_nmda_origin_filter_t>(&params->origin_filterQ)->origin, QMX_NMDA_ORIG_LEARNED);
    EXPECT_EQ(dlq_count(&params->origin_filterQ), 2u);
    qmx_nmda_free_params(params);  // the sanitizer finds the filters if they leak
    qmx_nmda_free_params(nullptr);
}

// A module with a leaf-list of datastore identities and a configuration list whose entries
// carry origins, and one defining an identity "running" of its own.
constexpr const char *kNmModule =
    "module nm {\n  yang-version 1.1;\n  namespace \"urn:t:nm\";\n  prefix nm;\n"
    "  import ietf-datastores { prefix ds; }\n"
    "  import ietf-factory-default { prefix fd; }\n"
    "  import ot { prefix ot; }\n"
    "  container top {\n"
    "    list item { key name; leaf name { type string; } leaf v { type string; } }\n"
    "    leaf-list ds { config false; type identityref { base ds:datastore; } }\n"
    "  }\n}\n";
// This identity is derived from ds:datastore, so it is a valid value for the leaf-list in nm, yet
// it belongs to another module. A lookup by the bare name would wrongly take it for the running
// datastore.
constexpr const char *kOtModule =
    "module ot {\n  yang-version 1.1;\n  namespace \"urn:t:ot\";\n  prefix ot;\n"
    "  import ietf-datastores { prefix ds; }\n"
    "  identity running { base ds:datastore; }\n}\n";

// The order of the set-up matters. Base types, fixed namespaces and the annotation support come
// before the first module is loaded, and the datastore and origin modules come before nm, whose
// leaf-list is based on them. TearDown releases the values before the modules and the base types.
class QmxNmdaPeer : public yang_module_fixture::ModuleText {
protected:
    void SetUp() override {
        ModuleText::SetUp();
        ASSERT_EQ(typ_load_basetypes(), NO_ERR);
        ASSERT_EQ(xmlns_register_fixed(), NO_ERR);
        // The reader takes "origin" as the annotation ietf-origin defines.
        ext_init();
        qmx_settings_set_initialized(true);
        qmx_set_with_yang_metadata(true);
        ASSERT_EQ(yang_annot_init(), NO_ERR);
        const yang_module_fixture::Loaded own = load_file("tesk-qmx");
        ASSERT_EQ(own.res, NO_ERR) << own.log;
        own_generic_objects::cache(own.mod);
        // Not among the library's modules: a server module the tests bring along.
        const std::string fd = "ietf-factory-default@2020-08-31.yang";
        // The copy has to be in the module directory before nm is loaded, because nm imports
        // ietf-factory-default.
        std::filesystem::copy_file(tesk_test::ietf_collection_dir() / fd, p("mods/" + fd));
        {
            tesk_test::LogCapture log(LOG_DEBUG_INFO);
            ASSERT_EQ(qmx_nmda_load_modules(nullptr), NO_ERR) << log.text();
        }
        ASSERT_NE(qmx_find_module(X("ietf-datastores"), nullptr), nullptr);
        ASSERT_NE(qmx_find_module(X("ietf-origin"), nullptr), nullptr);
        ASSERT_NE(xmlns_origin_id(), 0u) << "loading ietf-origin registers its namespace";
        // ot is only written to disk here; loading nm brings it in through its import.
        write("ot", kOtModule);
        const yang_module_fixture::Loaded nm = load("nm", kNmModule);
        ASSERT_EQ(nm.res, NO_ERR) << nm.log;
        // This is the template that read() parses documents against, so no test can read a
        // document before it is found.
        top_ = qmx_find_object(nm.mod, X("top"));
        ASSERT_NE(top_, nullptr);
        xml_msg_init_hdr(&msg_);
    }
    void TearDown() override {
        xml_msg_clean_hdr(&msg_);
        // Trees returned by read() are released here, so a test must not free them. They were
        // parsed against top_, and so they go before the modules are unloaded.
        for (val_value_t *v : trees_) {
            val_free_value(v);
        }
        own_generic_objects::clear();
        forget();
        qmx_set_with_yang_metadata(false);
        qmx_settings_set_initialized(false);
        yang_annot_cleanup();
        ext_cleanup();
        ModuleText::TearDown();
        typ_unload_basetypes();
    }
    // Parses one document that must hold exactly one top container; anything left in the queue is
    // a failure. The tree is handed to trees_ for the clean-up, and the result is null when the
    // parse produced none, so callers assert on it.
    val_value_t *read(const std::string &doc) {
        dlq_hdr_t q;
        dlq_createSQue(&q);
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(xml_parse_buffer(X(doc.c_str()), top_, &q), NO_ERR) << doc << log.text();
        val_value_t *tree = dlq_dequeRec<val_value_t>(&q);
        EXPECT_TRUE(dlq_isEmpty(&q));
        if (tree) {
            trees_.push_back(tree);
        }
        return tree;
    }
    // The tree as the writer puts it on a session asked for origins.
    std::string write_with_origins(val_value_t *tree) {
        // Origins are requested only while the header has no NMDA parameters, so a second write in
        // the same test reuses those already there.
        if (!msg_.nmda_params) {
            EXPECT_EQ(xml_msg_set_with_origin(&msg_), NO_ERR);
        }
        tesk_test::MemSession ses;
        xml_wr_full_val2(ses.scb(), &msg_, tree, 0);
        return ses.text();
    }
    // The ietf-origin module is passed explicitly because nm does not import it; without it
    // yanglint would not know the origin attribute. Both directories are search paths, so that the
    // imports of nm and ot can be resolved.
    tesk_test::ProgramResult yanglint_data(const std::string &path) {
        const std::string ietf = tesk_test::ietf_collection_dir().string();
        const auto res = tesk_test::run_program_output(
            {"yanglint", "-p", p("mods"), "-p", ietf, "-t", "data", ietf + "/ietf-datastores@2018-02-14.yang",
             ietf + "/ietf-origin@2018-02-14.yang", ietf + "/ietf-factory-default@2020-08-31.yang",
             p("mods/ot.yang"), p("mods/nm.yang"), path});
        return res ? *res : tesk_test::ProgramResult{};
    }

    // Points into the loaded nm module and is not freed by the fixture, unlike the trees, which it
    // owns.
    obj_template_t *top_ = nullptr;
    xml_msg_hdr_t msg_{};
    std::vector<val_value_t *> trees_;
};

// The source document: every datastore by its full name, the other module's "running", and an
// item per origin number.
std::string source_doc() {
    // The prefixes ds, fd and ot are declared on the top element because the identityref values
    // further down use them in their text.
    std::string doc =
        "<top xmlns=\"urn:t:nm\" xmlns:ds=\"urn:ietf:params:xml:ns:yang:ietf-datastores\""
        " xmlns:fd=\"urn:ietf:params:xml:ns:yang:ietf-factory-default\" xmlns:ot=\"urn:t:ot\">";
    // The item name carries the origin number, so o3 stands for origin 3. The loop starts at 0,
    // the value for no origin, and so gives one item more than there are real origins.
    for (uint32_t i = 0; i <= QMX_NMDA_ORIG_LAST; ++i) {
        doc += "<item><name>o" + std::to_string(i) + "</name><v>x</v></item>";
    }
    // Starts at candidate, because "none" is not an identity and would not be valid in the
    // leaf-list.
    for (uint32_t ds = QMX_NMDA_DS_CANDIDATE; ds <= QMX_NMDA_DS_LAST; ++ds) {
        doc += "<ds>" + S(qmx_nmda_get_full_ds_str(static_cast<qmx_nmda_ds_t>(ds))) + "</ds>";
    }
    return doc + "<ds>ot:running</ds></top>";
}

// The datastore enumerations of the leaf-list's entries, in order.
std::vector<qmx_nmda_ds_t> datastores_of(const val_value_t *top) {
    std::vector<qmx_nmda_ds_t> out;
    for (const val_value_t *ch = val_get_first_child(top); ch; ch = val_get_next_child(ch)) {
        if (S(ch->name) == "ds") {
            // An entry that names no known datastore is kept as QMX_NMDA_DS_NONE and not skipped,
            // so positions in the result match the entries in the document.
            out.push_back(qmx_nmda_get_dsref_parm(ch));
        }
    }
    return out;
}

// Item name to the origin it was read with: its own origin, else the "origin" metadata by its
// identity.
std::vector<std::pair<std::string, qmx_nmda_origin_t>> origins_of(const val_value_t *top) {
    std::vector<std::pair<std::string, qmx_nmda_origin_t>> out;
    for (const val_value_t *ch = val_get_first_child(top); ch; ch = val_get_next_child(ch)) {
        if (S(ch->name) != "item") {
            continue;
        }
        // The node's own origin is only the starting value; metadata found on the item replaces
        // it. An item with neither gives the origin for none.
        auto origin = static_cast<qmx_nmda_origin_t>(val_origin(ch));
        if (const val_value_t *meta = val_find_meta(ch, xmlns_origin_id(), X("origin"))) {
            origin = qmx_nmda_get_originref_parm(meta);
        }
        // The list key is the first child of an item, so its string is the label, such as "o3".
        out.emplace_back(S(val_get_first_child(ch)->v.str), origin);
    }
    return out;
}

TEST_F(QmxNmdaPeer, IdentityrefsNameDatastoresByTheirModuleOnly) {
    val_value_t *top = read(source_doc());
    ASSERT_NE(top, nullptr);
    const std::vector<qmx_nmda_ds_t> expected = {
        QMX_NMDA_DS_CANDIDATE,   QMX_NMDA_DS_RUNNING,         QMX_NMDA_DS_STARTUP, QMX_NMDA_DS_INTENDED,
        QMX_NMDA_DS_OPERATIONAL, QMX_NMDA_DS_FACTORY_DEFAULT, QMX_NMDA_DS_NONE,
    };
    EXPECT_EQ(datastores_of(top), expected) << "the last is ot:running";
    // a value that is no identityref names nothing, even with a datastore's text
    const val_value_t *name = val_get_first_child(val_get_first_child(top));
    ASSERT_EQ(name->btyp, QMX_BT_STRING);
    EXPECT_EQ(qmx_nmda_get_dsref_parm(name), QMX_NMDA_DS_NONE);
    // A list entry is not an identityref either, and the origin lookup answers with none as well.
    EXPECT_EQ(qmx_nmda_get_originref_parm(val_get_first_child(top)), QMX_NMDA_ORIG_NONE);
    // The capture begins after the conversions above, so the internal error it finds can only come
    // from the call with null.
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_EQ(qmx_nmda_get_dsref_parm(nullptr), QMX_NMDA_DS_NONE);
    EXPECT_NE(log.text().find("INTERNAL"), std::string::npos);
}

TEST_F(QmxNmdaPeer, OriginsWrittenAreValidAndReadBackTheSame) {
    val_value_t *top = read(source_doc());
    ASSERT_NE(top, nullptr);
    std::vector<std::pair<std::string, qmx_nmda_origin_t>> expected;
    uint32_t i = 0;
    for (val_value_t *ch = val_get_first_child(top); ch; ch = val_get_next_child(ch)) {
        if (S(ch->name) == "item") {
            // Origins are given out in document order, so item o3 gets number 3. The same number
            // is cast to both enumerations, so the comparison at the end relies on the two being
            // numbered alike.
            val_set_origin(ch, static_cast<val_origin_t>(i));
            expected.emplace_back("o" + std::to_string(i), static_cast<qmx_nmda_origin_t>(i));
            ++i;
        }
    }
    // Makes sure that every origin, including none, was really given to an item; otherwise the
    // counts below would prove less.
    ASSERT_EQ(i, QMX_NMDA_ORIG_LAST + 1);
    const std::string doc = write_with_origins(top);
    for (uint32_t o = QMX_NMDA_ORIG_INTENDED; o <= QMX_NMDA_ORIG_LAST; ++o) {
        // The colon and the closing quote pin the match to the end of an attribute value, such as
        // :learned". Datastore names stand in element text, with no quote after them, and so are
        // not counted.
        const std::string attr = ":" + S(qmx_nmda_get_origin_str(static_cast<qmx_nmda_origin_t>(o))) + "\"";
        EXPECT_EQ(yang_module_fixture::count(doc, attr), 1u) << attr << doc;
    }
    EXPECT_EQ(doc.find(":none\""), std::string::npos) << doc;
    // Item o0 has no origin and gets no attribute, so the number of attributes is
    // QMX_NMDA_ORIG_LAST, one less than the number of items.
    EXPECT_EQ(yang_module_fixture::count(doc, "origin="), QMX_NMDA_ORIG_LAST) << doc;
    const std::string path = p("nmda.xml");
    tesk_test::write_file(path, doc);
    // The outside check runs only where yanglint is installed; reading the document back is tested
    // in either case.
    if (has_yanglint()) {
        const tesk_test::ProgramResult lint = yanglint_data(path);
        EXPECT_EQ(lint.status, 0) << doc;
        // an origin that is no ietf-origin identity is refused there
        std::string bad = doc;
        // The text :learned" is 9 characters long, counting the colon and the quote, and is
        // swapped for a name that no identity has. The refusal shows that the accepted document
        // above was really checked for its origins.
        bad.replace(bad.find(":learned\""), 9, ":learnt\"");
        tesk_test::write_file(p("bad.xml"), bad);
        EXPECT_NE(yanglint_data(p("bad.xml")).status, 0) << bad;
    }
    val_value_t *again = read(doc);
    ASSERT_NE(again, nullptr);
    // The origins now come from the metadata in the text and not from the numbers set on the first
    // tree, so equality covers both the writer and the reader. Item o0 has no attribute and still
    // has to read as none.
    EXPECT_EQ(origins_of(again), expected) << doc;
    EXPECT_EQ(datastores_of(again), datastores_of(top));
}

}  // namespace
