#pragma once
// Module text loaded through the real module loader and YANG compiler: the text is written to
// a private module folder, the search path is that folder, the project's IETF fixture modules
// and the library's own modules, and what the compiler logs while loading is kept.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "dlq.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_search.h"
#include "qmx_diag.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmxmod.h"
#include "qmxmod_fixture.h"
#include "qmxmod_load.h"
#include "srv_install.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "typ_base.h"
#include "val.h"
#include "val_child.h"
#include "val_util.h"
#include "xml_parse.h"
#include "xmlns.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"
#include "yang_parse.h"
#include "yang_pcb.h"

namespace yang_module_fixture {

// Line (1-based) of the first occurrence of needle in text.
inline int line_of(const std::string &text, const std::string &needle) {
    const auto at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    int line = 1;
    for (std::size_t i = 0; i < at && i < text.size(); i++) {
        line += text[i] == '\n';
    }
    return line;
}

// A report at that line of the module file NAME.yang whose text starts with what (a regex).
inline bool reported_at(const std::string &log, const std::string &name, int line, const std::string &what) {
    const std::regex re(name + R"(\.yang:)" + std::to_string(line) + R"(\.\d+: )" + what);
    return std::regex_search(log, re);
}

// How often part occurs in text.
inline std::size_t count(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        n++;
    }
    return n;
}

// The object of that name in a queue of data definitions; null when there is none.
inline obj_template_t *find_in(dlq_hdr_t *que, const std::string &name) {
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if (tesk_test::S(obj_get_name(obj)) == name) {
            return obj;
        }
    }
    return nullptr;
}

// What one load gave: the status, the module (null when it did not load) and the log lines.
// Module files as (name, text), the main module last.
using Files = std::vector<std::pair<std::string, std::string>>;

struct Loaded {
    status_t res = NO_ERR;
    qmx_module_t *mod = nullptr;
    std::string log;

    bool logged(const std::string &part) const { return log.find(part) != std::string::npos; }
};

class ModuleText : public qmxmod_test::ModFiles {
protected:
    void SetUp() override {
        ModFiles::SetUp();
        yang_set_parse_entry(nullptr);
        const char *src = std::getenv("TESK_SOURCE_DIR");
        const std::string root = src ? src : ".";
        set_env("DARAREZ_MODPATH",
                p("mods") + ":" + root + "/tests/fixtures/yang/ietf:" + root + "/netconf/modules");
        std::filesystem::create_directories(root_ / "mods");
        start();
    }

    // A module with a namespace "urn:t:NAME", prefix NAME and one revision; linkage (imports,
    // includes) goes before the revision, the body after it.
    static std::string module(const std::string &name, const std::string &body, const char *version = "1.1",
                              const std::string &linkage = "") {
        return "module " + name + " {\n  yang-version " + version + ";\n  namespace \"urn:t:" + name +
               "\";\n  prefix " + name + ";\n" + linkage + "  revision 2020-01-01;\n" + body + "\n}\n";
    }

    // A submodule of the module OWNER.
    static std::string submodule(const std::string &name, const std::string &owner, const std::string &body,
                                 const char *version = "1.1") {
        return "submodule " + name + " {\n  yang-version " + version + ";\n  belongs-to " + owner +
               " { prefix " + owner + "; }\n  revision 2020-01-01;\n" + body + "\n}\n";
    }

    // Writes NAME.yang into the module folder; returns its path.
    std::string write(const std::string &name, const std::string &text) {
        return put("mods/" + name + ".yang", text);
    }

    // Writes the text as NAME.yang and loads it, keeping log lines at LEVEL and above.
    Loaded load(const std::string &name, const std::string &text, log_debug_t level = LOG_DEBUG_INFO) {
        write(name, text);
        return load_file(name, level);
    }

    // Loads NAME from the search path (written before).
    Loaded load_file(const std::string &name, log_debug_t level = LOG_DEBUG_INFO) {
        Loaded out;
        tesk_test::LogCapture log(level);
        out.res = qmxmod_load_module(tesk_test::X(name.c_str()), nullptr, nullptr, &out.mod);
        out.log = log.text();
        if (out.res != NO_ERR && out.res != INFO_OPERATION_SKIPPED) {
            out.mod = nullptr;
        }
        return out;
    }

    // Parses NAME.yang (written before) with a fresh control block kept until the next parse,
    // so that a module with errors can be looked at too: the module is the block's top.
    Loaded parse_file(const std::string &name, log_debug_t level = LOG_DEBUG_INFO) {
        yang_free_pcb(pcb_);
        pcb_ = yang_new_pcb();
        Loaded out;
        tesk_test::LogCapture log(level);
        out.res = yang_parse_from_filespec(tesk_test::X(p("mods/" + name + ".yang").c_str()), pcb_,
                                           YANG_PT_TOP, true);
        out.log = log.text();
        out.mod = pcb_->top;
        return out;
    }
    // Writes the text as NAME.yang and parses it as parse_file does.
    Loaded parse(const std::string &name, const std::string &text, log_debug_t level = LOG_DEBUG_INFO) {
        write(name, text);
        return parse_file(name, level);
    }

    void TearDown() override {
        yang_free_pcb(pcb_);
        pcb_ = nullptr;
        ModFiles::TearDown();
    }

    // Forgets every loaded module, so the next load reads its files again.
    void forget() {
        yang_free_pcb(pcb_);
        pcb_ = nullptr;
        qmx_registry_cleanup();
        qmx_reset_cur_modQ();
    }

    // yanglint's verdict on the module file NAME.yang in the module folder: 0 accepted, other
    // values refused; -1 when it cannot run (check has_yanglint first).
    int yanglint(const std::string &name) {
        return tesk_test::run_program({"yanglint", "-p", p("mods"), p("mods/" + name + ".yang")});
    }
    static bool has_yanglint() { return tesk_test::run_program({"yanglint", "--version"}) == 0; }

    // Every one of the files written, the last loaded.
    Loaded load_all(const Files &files) {
        for (const auto &[name, text] : files) {
            write(name, text);
        }
        return load_file(files.back().first);
    }
    // yanglint's verdict on the last of the files with every imported module implemented.
    int yanglint_all(const Files &files) {
        return tesk_test::run_program(
            {"yanglint", "-i", "-p", p("mods"), p("mods/" + files.back().first + ".yang")});
    }

    yang_pcb_t *pcb_ = nullptr;
};

// When and must expressions and typedef paths are checked against the library's generic root
// object, which start-up takes from tesk-qmx, and anyxml and anydata nodes take the built-in
// types: this fixture sets both up the way start-up does, so those checks run.
class WithGenericRoot : public ModuleText {
protected:
    void SetUp() override {
        ModuleText::SetUp();
        ASSERT_EQ(typ_load_basetypes(), NO_ERR);
        const Loaded own = load_file("tesk-qmx");
        ASSERT_EQ(own.res, NO_ERR) << own.log;
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT,
                           obj_find_template_top(own.mod, own.mod->name, tesk_test::X("root")));
        ASSERT_NE(qmx_get_gen_root(), nullptr);
    }
    void TearDown() override {
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, nullptr);
        qmx_clean_warning_lists();
        ModuleText::TearDown();
        typ_unload_basetypes();
    }

    // The document, whose top element is the top-level node TOP of MOD, read by the XML reader
    // (with its key index chains built) and hung under a new value of the generic root, which
    // the caller frees; null when the read fails.
    static val_value_t *read_under_root(qmx_module_t *mod, const char *top, const std::string &doc) {
        dlq_hdr_t q;
        dlq_createSQue(&q);
        if (xml_parse_buffer(tesk_test::X(doc.c_str()), qmx_find_object(mod, tesk_test::X(top)), &q) !=
            NO_ERR) {
            while (val_value_t *v = dlq_dequeRec<val_value_t>(&q)) {
                val_free_value(v);
            }
            return nullptr;
        }
        val_value_t *node = dlq_dequeRec<val_value_t>(&q);
        if (!node || val_build_index_chains_top(node) != NO_ERR) {
            val_free_value(node);
            return nullptr;
        }
        val_value_t *root = val_new_value();
        val_init_from_template(root, qmx_get_gen_root());
        if (val_child_add(node, root) != NO_ERR) {
            val_free_value(node);
            val_free_value(root);
            return nullptr;
        }
        return root;
    }

    // The string value of EXPR's result, evaluated with ROOT as context node and document root;
    // "error N" when the evaluation fails.
    static std::string eval_string(val_value_t *root, const std::string &expr) {
        xpath_pcb_t *pcb = xpath_new_pcb(tesk_test::X(expr.c_str()), nullptr);
        status_t res = NO_ERR;
        xpath_result_t *result = xpath1_eval_expr(pcb, root, root, false, false, &res);
        std::string out = "error " + std::to_string(res);
        xmlChar *text = nullptr;
        if (res == NO_ERR && result && xpath_cvt_string(pcb, result, &text) == NO_ERR) {
            out = tesk_test::S(text);
        }
        qmx_mem_free(text);
        xpath_free_result(result);
        xpath_free_pcb(pcb);
        return out;
    }
};

// Data read and checked beside yanglint's verdicts (skipped without yanglint): the built-in
// types, the namespaces start-up registers (annotations without a known type are read as
// strings in them), and a bare document root that absolute leafref paths start from.
class PeerWithBareRoot : public ModuleText {
protected:
    void SetUp() override {
        // the retrieval walk and the writers reach the server surface through start-up's table
        srv_install();
        if (!has_yanglint()) {
            GTEST_SKIP() << "yanglint not installed";
        }
        ModuleText::SetUp();
        ASSERT_EQ(typ_load_basetypes(), NO_ERR);
        if (!xmlns_wda_id()) {
            ASSERT_EQ(xmlns_register_fixed(), NO_ERR);
        }
        root_ = obj_new_template(OBJ_KIND_CONTAINER);
        root_->flags |= OBJ_FL_ROOT;
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, root_);
    }
    void TearDown() override {
        const bool started = root_ != nullptr;
        if (started) {
            qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, nullptr);
            obj_free_template(root_);
            root_ = nullptr;
        }
        // The modules go first: an anyxml or anydata node shares its built-in type's definition.
        ModuleText::TearDown();
        if (started) {
            typ_unload_basetypes();
        }
    }

    obj_template_t *root_ = nullptr;
};

}  // namespace yang_module_fixture
