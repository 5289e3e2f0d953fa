#pragma once
// The started library with the manager's protocol modules and a small test module, and a
// session whose XML reader reads a text in memory, for the tests of the manager's parser and
// loader. Nothing of the host is read: the module path is a private folder, the library's
// own modules and the attribute fixture module.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mgr_val_parse.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_init.h"
#include "qmx_lookup.h"
#include "qmx_settings.h"
#include "qmxmod_load.h"
#include "ses.h"
#include "support/test_util.h"
#include "val.h"
#include "xml_parse.h"
#include "xml_rd.h"
#include "xmlns.h"

namespace mgr_parse_fixture {

using tesk_test::S;
using tesk_test::X;

// Frees a value tree at the end of its scope.
struct ValDeleter {
    void operator()(val_value_t *val) const { val_free_value(val); }
};
using ValPtr = std::unique_ptr<val_value_t, ValDeleter>;

constexpr const char *NC = "urn:ietf:params:xml:ns:netconf:base:1.0";
constexpr const char *ATTRS = "urn:teskworks:params:xml:ns:yang:teskworks-attrs";

// The test module: leaves of the types the cases need, a keyed list, any-data, and an rpc
// whose output holds leaves directly.
inline const char *EX_MODULE = R"(module ex {
  yang-version 1.1;
  namespace "urn:ex";
  prefix ex;
  container top {
    leaf i8 { type int8; }
    leaf i32 { type int32; }
    leaf s { type string; }
    leaf e { type empty; }
    list entry { key name; leaf name { type string; } leaf v { type string; } }
    anydata blob;
  }
  container shelf {
    container left { list item { key id; leaf id { type string; } leaf note { type string; } } }
    container right { list item { key id; leaf id { type string; } leaf note { type string; } } }
  }
  rpc fetch { output { leaf i8 { type int8; } leaf s { type string; } } }
}
)";

// A session reading one document from memory; with_manager gives it a stand-in manager block
// (the parser only asks whether there is one), taken off again before the block is freed.
class TextSession {
public:
    explicit TextSession(const std::string &text, bool with_manager = false) : text_(text) {
        scb_ = ses_new_internal_scb();
        EXPECT_NE(scb_, nullptr);
        EXPECT_EQ(xml_get_reader_from_buffer(X(text_.c_str()), &scb_->reader), NO_ERR);
        if (with_manager) {
            scb_->mgrcb = &manager_;
        }
    }
    ~TextSession() {
        scb_->mgrcb = nullptr;
        xml_free_reader(scb_->reader);
        scb_->reader = nullptr;
        ses_free_scb(scb_);
    }
    TextSession(const TextSession &) = delete;
    TextSession &operator=(const TextSession &) = delete;

    ses_scb_t *scb() const { return scb_; }

    // The first node of the document, for the entries that are handed their start node.
    status_t first_node(xml_node_t *node) { return get_xml_node(scb_, nullptr, node, TRUE); }

private:
    std::string text_;
    ses_scb_t *scb_ = nullptr;
    int manager_ = 0;
};

struct Parsed {
    status_t res = NO_ERR;
    ValPtr val;
};

class MgrParse : public ::testing::Test {
protected:
    void SetUp() override {
        tesk_test::write_file(tmp_.file("ex.yang"), EX_MODULE);
        const std::string root = tesk_test::source_root().string();
        home_ = std::make_unique<tesk_test::EnvGuard>("HOME", tmp_.str().c_str());
        modpath_ = std::make_unique<tesk_test::EnvGuard>(
            "DARAREZ_MODPATH",
            (tmp_.str() + ":" + root + "/netconf/modules:" + root + "/tests/fixtures/yang/manager").c_str());
        char prog[] = "prog";
        char *argv[] = {prog, nullptr};
        ASSERT_EQ(qmx_init(threaded_, TRUE, LOG_DEBUG_NONE, FALSE, TRUE, FALSE, nullptr, 1, argv), NO_ERR);
        for (const char *name : {"riro-vazaduv", "teskworks-attrs", "ex", "notifications"}) {
            qmx_module_t *mod = nullptr;
            ASSERT_EQ(qmxmod_load_module(X(name), nullptr, nullptr, &mod), NO_ERR) << name;
            mods_.push_back(mod);
        }
        if (!xmlns_yang_id()) {
            xmlns_id_t id = 0;
            ASSERT_EQ(xmlns_register_ns(X(XMLNS_YANG_URN), X("yang"), X("yang"), nullptr, &id), NO_ERR);
        }
        saved_badreply_ = qmx_get_handle_badreply();
    }
    void TearDown() override {
        qmx_set_handle_badreply(saved_badreply_);
        qmx_cleanup();
    }

    // The library as the session API starts it: threaded, where a tree refuses a list entry
    // whose keys another entry holds.
    boolean threaded_ = FALSE;

    qmx_module_t *nc() const { return mods_[0]; }
    qmx_module_t *ex() const { return mods_[2]; }
    qmx_module_t *notifications() const { return mods_[3]; }
    obj_template_t *ex_obj(const char *name) const { return qmx_find_object(ex(), X(name)); }
    obj_template_t *top_child(const char *name) const {
        return obj_find_child(ex_obj("top"), X("ex"), X(name));
    }
    obj_template_t *reply_obj() const { return qmx_find_object(nc(), X("rpc-reply")); }

    // The document's top element into a value of obj, read by mgr_val_parse itself.
    static Parsed parse(obj_template_t *obj, const std::string &doc, bool with_manager = false,
                        bool wildcard = false) {
        TextSession ses(doc, with_manager);
        ses.scb()->wildcard = wildcard;
        Parsed out;
        out.val.reset(val_new_value());
        out.res = mgr_val_parse(ses.scb(), obj, nullptr, out.val.get());
        return out;
    }

    // An rpc-reply document, answering the rpc (may be null).
    Parsed parse_reply(obj_template_t *rpc, const std::string &doc, bool with_manager = false) const {
        TextSession ses(doc, with_manager);
        xml_node_t node;
        xml_init_node(&node);
        Parsed out;
        out.val.reset(val_new_value());
        out.res = ses.first_node(&node);
        if (out.res == NO_ERR) {
            out.res = mgr_val_parse_reply(ses.scb(), reply_obj(), rpc, &node, out.val.get());
        }
        xml_clean_node(&node);
        return out;
    }

    static std::string reply(const std::string &content) {
        return std::string("<rpc-reply xmlns=\"") + NC + "\" message-id=\"1\">" + content + "</rpc-reply>";
    }

    tesk_test::TempDir tmp_;
    std::unique_ptr<tesk_test::EnvGuard> home_;
    std::unique_ptr<tesk_test::EnvGuard> modpath_;
    std::vector<qmx_module_t *> mods_;
    qmx_handle_badreply_t saved_badreply_ = QMX_BAD_REPLY_ERROR;
};

}  // namespace mgr_parse_fixture
