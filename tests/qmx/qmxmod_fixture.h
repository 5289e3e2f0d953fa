#pragma once
// Module-file fixtures for the module search tests: a private tree with home, SDK, install
// and start folders, the environment pointing at it, the current folder inside it, and a
// stand-in parser that records every file spec it is handed and answers from the file's
// name and header the way the YANG compiler does.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "def_reg.h"
#include "qmx.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmxmod.h"
#include "support/test_util.h"
#include "xml_util.h"
#include "xmlns.h"
#include "yang_pcb.h"

namespace qmxmod_test {

namespace fs = std::filesystem;

struct ParseCall {
    std::string spec;
    uint32_t ptyp;
    bool isyang;
};

inline std::vector<ParseCall> &parse_calls() {
    static std::vector<ParseCall> calls;
    return calls;
}

// What a fixture file says about itself.
struct FileHeader {
    std::string name;
    bool ismod = true;
    std::string belongs;
    std::string newest;  // newest revision, empty for none
    bool broken = false;
    std::vector<std::pair<std::string, std::string>> imports;  // name, revision (may be empty)
};

inline FileHeader read_header(const std::string &text) {
    FileHeader h;
    std::smatch m;
    static const std::regex mod(R"((submodule|module)\s+([A-Za-z0-9_.-]+))");
    static const std::regex yinmod(R"re(<(submodule|module)\s+name="([^"]+)")re");
    const bool yin = text.starts_with("<");
    if (std::regex_search(text, m, yin ? yinmod : mod)) {
        h.ismod = m[1] == "module";
        h.name = m[2];
    }
    static const std::regex rev(R"re((?:revision\s+|revision date=")(\d{4}-\d{2}-\d{2}))re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), rev); it != std::sregex_iterator(); ++it) {
        h.newest = std::max(h.newest, (*it)[1].str());
    }
    static const std::regex belongs(R"(belongs-to\s+([A-Za-z0-9_.-]+))");
    if (std::regex_search(text, m, belongs)) {
        h.belongs = m[1];
    }
    static const std::regex imports(R"(import\s+([A-Za-z0-9_.-]+)(?:@(\d{4}-\d{2}-\d{2}))?)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), imports); it != std::sregex_iterator();
         ++it) {
        h.imports.emplace_back((*it)[1].str(), (*it)[2].str());
    }
    h.broken = text.find("syntax-error") != std::string::npos;
    return h;
}

inline xmlChar *dup(const std::string &s) {
    return xml_strdup(to_xml(s.c_str()));
}

inline qmx_module_t *make_module(const FileHeader &h, const std::string &source) {
    qmx_module_t *mod = qmx_new_module();
    mod->name = dup(h.name);
    mod->ismod = h.ismod;
    mod->version = h.newest.empty() ? nullptr : dup(h.newest);
    mod->source = dup(source);
    mod->sourcefn = mod->source + source.rfind('/') + 1;
    if (h.ismod) {
        mod->ns = dup("urn:test:" + h.name);
        mod->prefix = dup(h.name);
    } else {
        mod->belongs = dup(h.belongs);
    }
    return mod;
}

// Answers like the compiler: 226 for a missing file, 2001 for a submodule where a module is
// expected, 314 for another revision than the one asked for (not when only reading
// headers), 245 for a file marked "syntax-error"; otherwise a module record in the block,
// registered (or in the session queue) unless only the header was asked for.
inline status_t test_parse(const xmlChar *filespec, yang_pcb_t *pcb, uint32_t ptyp, boolean isyang) {
    parse_calls().push_back({to_char(filespec), ptyp, isyang});
    status_t res = NO_ERR;
    xmlChar *path = qmx_get_source(filespec, &res);
    if (!path) {
        return ERR_MISSING_FILE;
    }
    const std::string spec(to_char(path));
    qmx_mem_free(path);
    if (!fs::is_regular_file(spec)) {
        return ERR_MISSING_FILE;
    }
    const FileHeader h = read_header(tesk_test::read_file(spec));
    if (h.broken || h.name.empty()) {
        return ERR_WRONG_TOKEN_TYPE;
    }
    if (pcb->module_only && !h.ismod) {
        return INFO_OPERATION_SKIPPED;
    }
    if (!pcb->searchmode && pcb->revision && h.newest != to_char(pcb->revision)) {
        return ERR_WRONG_VERSION;
    }
    qmx_module_t *mod = make_module(h, spec);
    for (const auto &[name, rev] : h.imports) {
        yang_import_ptr_t *imp = yang_new_import_ptr(
            to_xml(name.c_str()), nullptr, rev.empty() ? nullptr : to_xml(rev.c_str()), nullptr, nullptr);
        dlq_enque(&imp->qhdr, &pcb->allimpQ);
    }
    if (pcb->searchmode) {
        pcb->top = mod;
        return NO_ERR;
    }
    if (ptyp == YANG_PT_TOP) {
        pcb->top = mod;
        if (pcb->automode) {
            qmx_add_to_cur_modQ(mod, pcb->sessionQ);
        } else {
            qmx_add_to_registry(mod);
        }
        pcb->topadded = mod->added;
        return NO_ERR;
    }
    if (h.ismod) {
        qmx_add_to_registry(mod);
    }
    pcb->retmod = mod;
    return NO_ERR;
}

inline std::string yang_text(const std::string &name, const std::vector<std::string> &revisions,
                             const std::string &extra = "") {
    std::string text =
        "module " + name + " {\n  namespace \"urn:test:" + name + "\";\n  prefix " + name + ";\n";
    for (const auto &r : revisions) {
        text += "  revision " + r + ";\n";
    }
    return text + extra + "}\n";
}

inline std::string yin_text(const std::string &name, const std::vector<std::string> &revisions) {
    std::string text = "<module name=\"" + name + "\">\n";
    for (const auto &r : revisions) {
        text += "  <revision date=\"" + r + "\"/>\n";
    }
    return text + "</module>\n";
}

// The environment, the folders and the parser of one test.
class ModFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.path();
        for (const char *d : {"home", "home/modules", "tesk", "install", "start", "cwd"}) {
            fs::create_directories(root_ / d);
        }
        set_env("TMPDIR", root_.string());
        set_env("HOME", p("home"));
        set_env("DARAREZ_HOME", p("tesk"));
        set_env("DARAREZ_INSTALL", p("install"));
        set_env("PWD", p("start"));
        for (const char *v : {"DARAREZ_LOADPATH", "DARAREZ_MODPATH", "DARAREZ_DATAPATH", "DARAREZ_RUNPATH"}) {
            env_.push_back(std::make_unique<tesk_test::EnvGuard>(v, nullptr));
        }
        old_cwd_ = fs::current_path();
        fs::current_path(root_ / "cwd");
        def_reg_init();
        xmlns_init();
        qmx_reset_cur_modQ();
        parse_calls().clear();
        old_entry_ = yang_set_parse_entry(test_parse);
    }
    void TearDown() override {
        yang_set_parse_entry(old_entry_);
        qmxmod_cleanup();
        qmx_registry_cleanup();
        xmlns_cleanup();
        def_reg_cleanup();
        fs::current_path(old_cwd_);
    }
    // Call after changing the environment.
    void start() { ASSERT_EQ(qmxmod_init(), NO_ERR); }

    // The shared IETF collection beside the project; it may be missing.
    static fs::path shared_ietf_dir() {
        const char *src = std::getenv("TESK_SOURCE_DIR");
        return fs::path(src ? src : ".") / ".." / "shared" / "yang" / "ietf";
    }
    // Starts the library anew with dir as its only module path.
    void restart_on(const fs::path &dir) {
        set_env("DARAREZ_MODPATH", dir.string());
        qmxmod_cleanup();
        start();
    }

    void set_env(const char *name, const std::string &value) {
        env_.push_back(std::make_unique<tesk_test::EnvGuard>(name, value.c_str()));
    }
    std::string p(const std::string &sub) const { return (root_ / sub).string(); }
    // Writes a fixture file below the tree (folders made as needed); returns its path.
    std::string put(const std::string &sub, const std::string &text) {
        fs::path file = root_ / sub;
        fs::create_directories(file.parent_path());
        tesk_test::write_file(file, text);
        return file.string();
    }
    // The file specs handed to the parser that named existing files.
    std::vector<std::string> read_files() const {
        std::vector<std::string> out;
        for (const auto &c : parse_calls()) {
            if (fs::exists(fs::path(c.spec).is_absolute() ? fs::path(c.spec) : root_ / "cwd" / c.spec)) {
                out.push_back(c.spec);
            }
        }
        return out;
    }

    tesk_test::TempDir tmp_;
    tesk_test::AllocBalance balance_;
    fs::path root_;
    std::vector<std::unique_ptr<tesk_test::EnvGuard>> env_;
    fs::path old_cwd_;
    yang_parse_entry_t old_entry_ = nullptr;
};

}  // namespace qmxmod_test
