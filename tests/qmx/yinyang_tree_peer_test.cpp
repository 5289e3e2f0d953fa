// A module read from YIN compiles to the same schema tree as the same module read from YANG.
// yanglint writes the YIN form at test time; both forms are loaded the way the client engine
// loads a top module, each in a library started for it alone, and their trees are compared
// node by node: kind, name, namespace, status, config, mandatory, keys, cardinality, defaults,
// units, presence, if-features, when and must expressions, extension usages and the whole
// type of every leaf. Small YANG 1.1 modules show the statements YANG 1.0 did not have; the
// IETF collection shows the rest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dlq.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_struct.h"
#include "obj_util.h"
#include "obj_walk.h"
#include "qmx_appinfo.h"
#include "qmx_feature.h"
#include "qmx_init.h"
#include "status.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "typ.h"
#include "typ_enum.h"
#include "typ_range.h"
#include "xpath.h"
#include "yang_parse.h"
#include "yang_pcb.h"

namespace {

namespace fs = std::filesystem;
using tesk_test::EnvGuard;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::TempDir;
using tesk_test::X;

using tesk_test::ietf_collection_dir;
using tesk_test::own_modules_dir;

// A text as both forms can carry it. yanglint writes a line break inside an attribute value as
// it is, which XML attribute-value normalization reads back as a space; and the tokenizer keeps
// indentation inside a quoted string beyond the quote's column as tabs of 8 columns where
// yanglint writes spaces. So line breaks count as spaces and tabs as 8 spaces.
std::string text(const xmlChar *s) {
    std::string out = s ? S(s) : "-";
    for (size_t at = out.find('\t'); at != std::string::npos; at = out.find('\t', at)) {
        out.replace(at, 1, 8, ' ');
    }
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// ---------------------------------------------------------------- the tree as text

void describe_type(typ_def_t *typdef, std::string &out, int depth);

// One level of a type's derivation: its name and base type and what it restricts.
void describe_type_level(typ_def_t *typdef, std::string &out, int depth) {
    out += " {" + text(typ_get_name(typdef)) + "/" + std::to_string(typ_get_basetype(typdef));
    if (typdef->tclass == TYP_CL_NAMED) {
        out += " from " + text(typ_get_named_type_modname(typdef));
    }
    if (const xmlChar *range = typ_get_rangestr(typdef)) {
        out += " range " + text(range);
    }
    for (typ_pattern_t *pat = typ_get_first_pattern(typdef); pat; pat = typ_get_next_pattern(pat)) {
        out += std::string(pat->invert ? " pattern!" : " pattern ") + text(pat->pat_str);
    }
    for (typ_enum_t *e = typ_first_enumdef(typdef); e; e = typ_next_enumdef(e)) {
        out += " enum " + text(e->name) + "=" + std::to_string(e->val) + "/" + std::to_string(e->pos) + "/" +
               std::to_string(e->status);
    }
    for (typ_idref_t *idref = typ_get_first_idref(typdef); idref; idref = typ_get_next_idref(typdef, idref)) {
        out += " base " + text(idref->baseprefix) + ":" + text(idref->basename) + "->" +
               (idref->base ? S(idref->base->name) : "unresolved");
    }
    if (const xmlChar *path = typ_get_leafref_path(typdef)) {
        out += " path " + text(path);
    }
    if (typdef->tclass != TYP_CL_NAMED) {
        for (typ_unionnode_t *un = typ_first_unionnode(typdef); un; un = dlq_nextRec(un)) {
            out += " member";
            describe_type(typ_get_unionnode_ptr(un), out, depth + 1);
        }
    }
    out += "}";
}

// The type and every type it derives from.
void describe_type(typ_def_t *typdef, std::string &out, int depth) {
    // A derivation deeper than a module can sensibly write ends the walk instead of a loop.
    for (int level = 0; typdef && level < 16 && depth < 8; level++) {
        describe_type_level(typdef, out, depth);
        typdef = typ_get_parent_typdef(typdef);
    }
}

std::string appinfo_text(const dlq_hdr_t *que) {
    std::string out;
    for (const auto *a = que ? dlq_firstRec<qmx_appinfo_t>(que) : nullptr; a; a = dlq_nextRec(a)) {
        out += " ext(" + text(a->prefix) + ":" + text(a->name) + "=" + text(a->value) +
               appinfo_text(a->appinfoQ) + ")";
    }
    return out;
}

std::string xpath_text(const xpath_pcb_t *pcb) {
    if (!pcb) {
        return "-";
    }
    std::string out = text(pcb->expr);
    if (pcb->errinfo) {
        out += " msg " + text(pcb->errinfo->error_message) + " tag " + text(pcb->errinfo->error_app_tag);
    }
    return out;
}

// One line per schema node: everything about the node that the module's text decides.
std::string describe_node(obj_template_t *obj) {
    std::string out = S(obj_get_typestr(obj)) + " " + S(obj_get_name(obj));
    if (const qmx_module_t *mod = obj_get_mod(obj)) {
        out += " module " + text(mod->name) + " ns " + text(mod->ns);
    }
    out += " status " + std::to_string(obj_get_status(obj));
    if (obj->kind == OBJ_KIND_AUGMENT) {
        out += " target " + text(obj_get_augment_target(obj));
    } else if (obj_is_data(obj)) {
        out += std::string(" config ") + (obj_get_config_flag_deep(obj) ? "true" : "false");
        out += std::string(" mandatory ") + (obj_is_mandatory(obj) ? "true" : "false");
    }
    if (const xmlChar *keys = obj_get_keystr(obj)) {
        out += " key " + text(keys);
    }
    uint32_t n = 0;
    if (obj_get_min_elements(obj, &n)) {
        out += " min " + std::to_string(n);
    }
    if (obj_get_max_elements(obj, &n)) {
        out += " max " + std::to_string(n);
    }
    if (obj->kind == OBJ_KIND_LIST || obj->kind == OBJ_KIND_LEAF_LIST) {
        out += obj_is_system_ordered(obj) ? " ordered-by system" : " ordered-by user";
    }
    if (obj->kind == OBJ_KIND_LEAF_LIST) {
        qmx_backptr_t *cur = nullptr;
        for (const xmlChar *def = obj_get_first_default(obj, &cur); def;
             def = obj_get_next_default(obj, cur, &cur)) {
            out += " default " + text(def);
        }
    } else if (const xmlChar *def = obj_get_default(obj)) {
        out += " default " + text(def);
    }
    if (const xmlChar *units = obj_get_units(obj)) {
        out += " units " + text(units);
    }
    if (const xmlChar *presence = obj_get_presence_string(obj)) {
        out += " presence " + text(presence);
    }
    for (const auto *iff = dlq_firstRec<qmx_iffeature_t>(obj_iffeatureQ(obj)); iff; iff = dlq_nextRec(iff)) {
        out += " if-feature " + text(iff->prefix) + ":" + text(iff->name);
    }
    if (const xpath_pcb_t *when = obj_when(obj)) {
        out += " when " + xpath_text(when);
    }
    if (const dlq_hdr_t *musts = obj_get_mustQ(obj)) {
        for (const xpath_pcb_t *must = obj_first_pcb(musts); must; must = obj_next_pcb(must)) {
            out += " must " + xpath_text(must);
        }
    }
    out += appinfo_text(obj_get_appinfoQ(obj));
    if (typ_def_t *typdef = obj_get_typdef(obj)) {
        describe_type(typdef, out, 0);
    }
    return out;
}

// Where a node stands among its siblings: data nodes, augments, rpcs and actions,
// notifications. yanglint writes each of these in a block of its own after the ones before it,
// with the uses statements among the data nodes, so the order between blocks, and of the
// operations and notifications inside theirs, is the writer's: neither means anything.
int block_of(const obj_template_t *obj) {
    switch (obj->kind) {
        case OBJ_KIND_AUGMENT:
            return 1;
        case OBJ_KIND_RPC:
        case OBJ_KIND_ACTION:
            return 2;
        case OBJ_KIND_NOTIF:
            return 3;
        default:
            return 0;
    }
}

void describe_one(obj_template_t *obj, const std::string &parent, std::vector<std::string> &out);

// The nodes of the queues in blocks: data nodes and augments in queue order, operations and
// notifications by name.
void describe_blocks(const std::vector<dlq_hdr_t *> &queues, const std::string &parent,
                     std::vector<std::string> &out) {
    for (int block = 0; block < 4; block++) {
        std::vector<obj_template_t *> objs;
        for (dlq_hdr_t *que : queues) {
            for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
                if (block_of(obj) == block) {
                    objs.push_back(obj);
                }
            }
        }
        if (block >= 2) {
            std::stable_sort(objs.begin(), objs.end(), [](obj_template_t *a, obj_template_t *b) {
                return S(obj_get_name(a)) < S(obj_get_name(b));
            });
        }
        for (obj_template_t *obj : objs) {
            describe_one(obj, parent, out);
        }
    }
}

void describe_one(obj_template_t *obj, const std::string &parent, std::vector<std::string> &out) {
    // A uses is no node: the nodes it expands to stand beside it.
    if (obj->kind == OBJ_KIND_USES || obj->kind == OBJ_KIND_REFINE || obj_is_deleted(obj)) {
        return;
    }
    const std::string path = parent + "/" + S(obj_get_name(obj));
    out.push_back(path + ": " + describe_node(obj));
    if (dlq_hdr_t *children = obj_get_datadefQ(obj)) {
        describe_blocks({children}, path, out);
    }
}

// The top level of a module and of its submodules.
std::vector<std::string> module_tree(qmx_module_t *mod) {
    std::vector<dlq_hdr_t *> queues{&mod->datadefQ};
    for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
        if (node->submod) {
            queues.push_back(&node->submod->datadefQ);
        }
    }
    std::vector<std::string> out;
    describe_blocks(queues, "", out);
    return out;
}

// ---------------------------------------------------------------- loading

struct Compiled {
    status_t res = NO_ERR;
    uint32_t errors = 0;
    std::string log;
    std::vector<std::string> tree;
    std::vector<std::pair<std::string, std::string>> submodules;  // name, revision
    std::vector<std::string> sources;                             // of the module and its submodules

    bool accepted() const { return res == NO_ERR && errors == 0; }
};

std::string shortened(const std::string &log) {
    constexpr size_t limit = 3000;
    return log.size() <= limit ? log : log.substr(0, limit) + "\n...";
}

// The library started for each load as the client engine starts it, with the given folders
// (and the library's own modules) as the only module folders; the current and home folders
// are empty, so nothing else is found.
class YinTree : public ::testing::Test {
protected:
    void SetUp() override {
        if (tesk_test::run_program({"yanglint", "--version"}) != 0) {
            GTEST_SKIP() << "yanglint is not installed: no writer of YIN to compare with";
        }
        const std::string empty = (tmp_.path() / "empty").string();
        fs::create_directories(empty);
        for (const char *var : {"HOME", "DARAREZ_HOME", "DARAREZ_INSTALL", "PWD", "TMPDIR"}) {
            env_.push_back(std::make_unique<EnvGuard>(var, empty.c_str()));
        }
        for (const char *var : {"DARAREZ_LOADPATH", "DARAREZ_DATAPATH", "DARAREZ_RUNPATH"}) {
            env_.push_back(std::make_unique<EnvGuard>(var, nullptr));
        }
        old_cwd_ = fs::current_path();
        fs::current_path(empty);
    }
    void TearDown() override {
        if (!old_cwd_.empty()) {
            fs::current_path(old_cwd_);
        }
    }

    // One file as the top module: modules only (a submodule is skipped), every import and
    // include found along the folders.
    static Compiled compile(const std::vector<fs::path> &folders, const fs::path &file, bool isyang) {
        std::string modpath;
        for (const auto &f : folders) {
            modpath += f.string() + ":";
        }
        modpath += own_modules_dir().string();
        EnvGuard path("DARAREZ_MODPATH", modpath.c_str());
        char prog[] = "yinyang-tree-peer";
        char *argv[] = {prog, nullptr};
        Compiled out;
        out.res = qmx_init(FALSE, TRUE, LOG_DEBUG_NONE, FALSE, TRUE, FALSE, nullptr, 1, argv);
        if (out.res == NO_ERR) {
            LogCapture log(LOG_DEBUG_ERROR);
            yang_pcb_t *pcb = yang_new_pcb();
            pcb->module_only = true;
            pcb->setsupported = true;
            out.res = yang_parse_from_filespec(X(file.c_str()), pcb, YANG_PT_TOP, isyang);
            qmx_module_t *mod = pcb->top;
            out.errors = mod ? mod->errors : 0;
            if (out.res == NO_ERR && mod) {
                out.tree = module_tree(mod);
                out.sources.push_back(text(mod->source));
                for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
                    if (node->submod) {
                        out.submodules.emplace_back(text(node->submod->name), text(node->submod->version));
                        out.sources.push_back(text(node->submod->source));
                    }
                }
            }
            yang_free_pcb(pcb);
            out.log = log.text();
        }
        qmx_cleanup();
        return out;
    }

    // yanglint's YIN of the module file (or of one of its submodules) into the file out; no file
    // when it writes none.
    static bool write_yin(const std::vector<fs::path> &folders, const fs::path &file, const fs::path &out,
                          const std::string &submodule = "") {
        std::vector<std::string> args{"yanglint", "-i", "-f", "yin", "-o", out.string()};
        for (const auto &f : folders) {
            args.push_back("-p");
            args.push_back(f.string());
        }
        if (!submodule.empty()) {
            args.push_back("-s");
            args.push_back(submodule);
        }
        args.push_back(file.string());
        if (tesk_test::run_program(args) == 0 && fs::exists(out) && fs::file_size(out) > 0) {
            return true;
        }
        fs::remove(out);  // an empty file would stand in for the module on the search path
        return false;
    }

    // yanglint's YIN of a module file as dir/NAME@REVISION.yin, and of every submodule its
    // YANG load read (each submodule once); false when yanglint wrote none of the module.
    static bool write_yin_forms(const std::vector<fs::path> &folders, const fs::path &file,
                                const Compiled &yang, const fs::path &dir, std::set<std::string> &written) {
        if (!write_yin(folders, file, dir / (file.stem().string() + ".yin"))) {
            return false;
        }
        for (const auto &[sub, rev] : yang.submodules) {
            const std::string subfile = sub + "@" + rev + ".yin";
            if (written.insert(subfile).second) {
                EXPECT_TRUE(write_yin(folders, file, dir / subfile, sub)) << "no YIN of submodule " << sub;
            }
        }
        return true;
    }

    // The first line where the trees differ, for a failure message.
    static std::string first_difference(const std::vector<std::string> &yang,
                                        const std::vector<std::string> &yin) {
        size_t at = 0;
        while (at < yang.size() && at < yin.size() && yang[at] == yin[at]) {
            at++;
        }
        return "YANG: " + (at < yang.size() ? yang[at] : "(end)") +
               "\nYIN:  " + (at < yin.size() ? yin[at] : "(end)");
    }

    TempDir tmp_;
    std::vector<std::unique_ptr<EnvGuard>> env_;
    fs::path old_cwd_;
};

// ---------------------------------------------------------------- small YANG 1.1 modules

struct SmallCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files;  // file name, text; the first is compared
};

std::string module_text(const std::string &name, const std::string &linkage, const std::string &body) {
    return "module " + name + " {\n  yang-version 1.1;\n  namespace \"urn:t:" + name + "\";\n  prefix " +
           name + ";\n" + linkage + "  revision 2020-01-01;\n" + body + "}\n";
}

std::vector<SmallCase> small_cases() {
    return {
        {"action in a list and in a grouping",
         {{"a@2020-01-01.yang",
           module_text("a", "",
                       "  grouping g { action reset { input { leaf delay { type uint8; } } } }\n"
                       "  container c {\n    list l { key n; leaf n { type string; }\n"
                       "      action ping { input { leaf count { type uint16 { range \"1..10\"; } } }\n"
                       "        output { leaf rtt { type uint32; units ms; } } }\n"
                       "      uses g; leaf after { type string; } } }\n")}}},
        {"anydata beside anyxml",
         {{"d@2020-01-01.yang",
           module_text("d", "",
                       "  container c { anydata blob { mandatory true; when \"../on\"; }\n"
                       "    anyxml raw; leaf on { type boolean; } }\n")}}},
        {"modifier invert-match on patterns of a leaf and a typedef",
         {{"p@2020-01-01.yang",
           module_text("p", "",
                       "  typedef no-x { type string { pattern \"x.*\" { modifier invert-match; } } }\n"
                       "  leaf a { type no-x { pattern \"[a-z]+\"; pattern \"q.*\" { modifier invert-match;\n"
                       "    error-message \"no q\"; } } }\n")}}},
        {"notification in a container, if-feature expression, must in an input, an augment with an "
         "action, enum and bit if-features, a decimal64 range",
         {{"n@2020-01-01.yang",
           module_text("n", "  import b { prefix b; }\n",
                       "  feature f1; feature f2;\n"
                       "  container c { notification changed { leaf what { type string; } }\n"
                       "    leaf mode { if-feature \"f1 and not f2\";\n"
                       "      type enumeration { enum on { if-feature f1; } enum off; } }\n"
                       "    leaf flags { type bits { bit a { if-feature f2; } bit b; } }\n"
                       "    leaf ratio { type decimal64 { fraction-digits 3; range \"0..1.5\"; } } }\n"
                       "  augment /b:top { action go { input { leaf x { type string;\n"
                       "    must \". != 'no'\"; } } } }\n")},
          {"b@2020-01-01.yang", module_text("b", "", "  container top;\n")}}},
        {"data in a submodule of a YANG 1.1 module",
         {{"s@2020-01-01.yang", module_text("s", "  include s-sub;\n", "  container top { uses g; }\n")},
          {"s-sub@2020-01-01.yang",
           "submodule s-sub {\n  yang-version 1.1;\n  belongs-to s { prefix s-sub; }\n"
           "  revision 2020-01-01;\n  grouping g { leaf x { type int8; default 3; } }\n"
           "  container inner { action a; }\n}\n"}}},
    };
}

TEST_F(YinTree, YangOneOneStatementsGiveTheSameTreeFromYin) {
    for (const auto &c : small_cases()) {
        SCOPED_TRACE(c.name);
        const fs::path dir = tmp_.path() / "small";
        fs::remove_all(dir);
        fs::create_directories(dir / "yin");
        for (const auto &[name, body] : c.files) {
            tesk_test::write_file(dir / name, body);
        }
        const fs::path yang = dir / c.files.front().first;
        const Compiled from_yang = compile({dir}, yang, true);
        ASSERT_TRUE(from_yang.accepted()) << shortened(from_yang.log);
        std::set<std::string> written;
        ASSERT_TRUE(write_yin_forms({dir}, yang, from_yang, dir / "yin", written))
            << "yanglint refused the module";
        const Compiled from_yin =
            compile({dir / "yin", dir}, dir / "yin" / (yang.stem().string() + ".yin"), false);
        ASSERT_TRUE(from_yin.accepted()) << "status " << from_yin.res << "\n" << shortened(from_yin.log);
        ASSERT_FALSE(from_yang.tree.empty());
        EXPECT_EQ(from_yin.submodules, from_yang.submodules);
        for (const auto &source : from_yin.sources) {
            EXPECT_TRUE(source.ends_with(".yin")) << source;
        }
        EXPECT_EQ(from_yin.tree, from_yang.tree) << first_difference(from_yang.tree, from_yin.tree);
    }
}

// ---------------------------------------------------------------- the IETF collection

// A module this compiler accepts for which yanglint writes no YIN: it refuses the module.
struct NoYin {
    const char *file;
    const char *reason;
};

constexpr const char *YANG10_ESCAPE =
    "an unknown escape sequence in a double-quoted string of a YANG 1.0 module: yanglint refuses it in "
    "every version, the parser here only in YANG 1.1";
constexpr const char *STRUCTURE_PATHS =
    "a leafref inside a structure points into the data tree: yanglint confines a structure's paths to "
    "the structure itself";
constexpr const char *MOUNT_POINT_ON_ANYDATA =
    "a mount-point on an anydata node: yanglint's schema-mount refuses it";

const NoYin no_yin[] = {
    {"ietf-ipfix-psamp@2012-09-05.yang", YANG10_ESCAPE},
    {"ietf-ipfix-psamp@2016-10-26.yang", YANG10_ESCAPE},
    {"ietf-netconf-acm@2012-02-22.yang", YANG10_ESCAPE},
    {"ietf-dots-signal-channel@2021-09-02.yang", STRUCTURE_PATHS},
    {"ietf-dots-signal-control@2021-09-02.yang", STRUCTURE_PATHS},
    {"ietf-dots-call-home@2021-12-09.yang", STRUCTURE_PATHS},
    {"ietf-dots-telemetry@2022-06-20.yang", STRUCTURE_PATHS},
    {"ietf-dots-robust-trans@2023-02-28.yang",
     "an augment-structure whose only data definition is a uses: yanglint refuses the statement as empty"},
    {"ietf-connectionless-oam@2019-04-16.yang", MOUNT_POINT_ON_ANYDATA},
    {"ietf-connectionless-oam-methods@2019-04-16.yang", MOUNT_POINT_ON_ANYDATA},
    {"ietf-voucher-request@2021-05-20.yang",
     "a uses inside yang-data augments a node of its grouping: yanglint does not find the target"},
};

// A module whose YIN yanglint writes wrongly, with what reading that YIN gives here.
struct WriterDefect {
    const char *file;
    status_t yin_status;
    const char *reason;
};

constexpr const char *INCLUDE_CLOSED_BY_BRACE =
    "yanglint closes an include that has a revision-date with the YANG '}' instead of </include>: "
    "text between statements";
constexpr const char *EXTENSION_DESCRIPTION =
    "yanglint writes a description inside an extension usage as an empty <description/> followed by "
    "its <text> element: the description has no text";

const WriterDefect writer_defects[] = {
    {"ietf-ipv6-unicast-routing@2016-11-04.yang", ERR_WRONG_NODE_TYPE, INCLUDE_CLOSED_BY_BRACE},
    {"ietf-ipv6-unicast-routing@2018-03-13.yang", ERR_WRONG_NODE_TYPE, INCLUDE_CLOSED_BY_BRACE},
    {"ietf-snmp@2014-12-10.yang", ERR_WRONG_NODE_TYPE, INCLUDE_CLOSED_BY_BRACE},
    {"ietf-logical-network-element@2019-01-25.yang", ERR_MISSING_ELEMENT, EXTENSION_DESCRIPTION},
    {"ietf-network-instance@2019-01-21.yang", ERR_MISSING_ELEMENT, EXTENSION_DESCRIPTION},
    {"ietf-origin@2018-02-14.yang", ERR_MISSING_ELEMENT, EXTENSION_DESCRIPTION},
    {"ietf-subscribed-notifications@2019-09-09.yang", ERR_MISSING_ELEMENT, EXTENSION_DESCRIPTION},
    {"ietf-sztp-conveyed-info@2019-04-30.yang", ERR_MISSING_ELEMENT, EXTENSION_DESCRIPTION},
    {"ietf-sztp-csr@2024-10-10.yang", ERR_MISSING_ELEMENT, EXTENSION_DESCRIPTION},
    {"ietf-yang-instance-data@2022-02-17.yang", ERR_MISSING_ELEMENT, EXTENSION_DESCRIPTION},
    {"ietf-yang-push@2019-09-09.yang", ERR_MISSING_ELEMENT, EXTENSION_DESCRIPTION},
};

template <typename Row, size_t N>
const Row *find_row(const Row (&rows)[N], const std::string &file) {
    for (const auto &row : rows) {
        if (file == row.file) {
            return &row;
        }
    }
    return nullptr;
}

std::vector<std::string> collection_files() {
    std::vector<std::string> out;
    for (const auto &entry : fs::directory_iterator(ietf_collection_dir())) {
        if (entry.path().extension() == ".yang") {
            out.push_back(entry.path().filename().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(YinTree, EveryListedModuleIsACollectionFile) {
    const auto files = collection_files();
    for (const auto &k : no_yin) {
        EXPECT_TRUE(std::binary_search(files.begin(), files.end(), std::string(k.file))) << k.file;
    }
    for (const auto &k : writer_defects) {
        EXPECT_TRUE(std::binary_search(files.begin(), files.end(), std::string(k.file))) << k.file;
        EXPECT_EQ(find_row(no_yin, k.file), nullptr) << k.file;
    }
}

// The collection in quarters, so that a machine with a few cores checks it in parallel.
constexpr int QUARTERS = 4;

class YinTreeIetf : public YinTree, public ::testing::WithParamInterface<int> {};

// Every module of the collection that loads as YANG, written as YIN with its submodules, loads
// from YIN to the same tree. Each module's YIN forms have a folder of their own before the
// collection on the search path, so its includes are read from YIN and its imports are the
// same files as for the YANG load. yanglint is run once per module and submodule; each load has
// a library started for it alone.
TEST_P(YinTreeIetf, CollectionGivesTheSameTreeFromYin) {
    const auto all = collection_files();
    ASSERT_GE(all.size(), 257u) << "the collection is incomplete";
    std::vector<std::string> files;
    for (size_t at = GetParam(); at < all.size(); at += QUARTERS) {
        files.push_back(all[at]);
    }
    // The folder of a module's YIN forms, and its YIN file.
    auto yin_dir = [this](const std::string &file) { return tmp_.path() / fs::path(file).stem(); };
    auto yin_file = [&](const std::string &file) {
        return yin_dir(file) / (fs::path(file).stem().string() + ".yin");
    };

    std::map<std::string, Compiled> from_yang;
    for (const auto &file : files) {
        Compiled c = compile({ietf_collection_dir()}, ietf_collection_dir() / file, true);
        if (c.accepted()) {
            from_yang.emplace(file, std::move(c));
        }
    }
    ASSERT_GT(from_yang.size(), 40u);

    std::vector<std::string> compared;
    for (const auto &[file, yang] : from_yang) {
        SCOPED_TRACE(file);
        const NoYin *listed = find_row(no_yin, file);
        std::set<std::string> written;
        fs::create_directories(yin_dir(file));
        if (!write_yin_forms({ietf_collection_dir()}, ietf_collection_dir() / file, yang, yin_dir(file),
                             written)) {
            EXPECT_NE(listed, nullptr) << "yanglint wrote no YIN for a module loaded here";
            continue;
        }
        EXPECT_EQ(listed, nullptr) << "yanglint writes this module now: remove its row";
        if (!find_row(writer_defects, file)) {
            compared.push_back(file);
        }
    }

    for (const auto &k : writer_defects) {
        if (!from_yang.count(k.file)) {
            continue;  // another quarter's
        }
        SCOPED_TRACE(k.file);
        ASSERT_TRUE(fs::exists(yin_file(k.file)));
        const Compiled from_yin = compile({yin_dir(k.file), ietf_collection_dir()}, yin_file(k.file), false);
        EXPECT_EQ(from_yin.res, k.yin_status) << k.reason << "\n" << shortened(from_yin.log);
        if (from_yin.accepted()) {
            std::cout << "[ FIXED    ] yanglint writes " << k.file << " right now: remove its row\n";
        }
    }

    size_t alike = 0;
    for (const auto &file : compared) {
        SCOPED_TRACE(file);
        const Compiled &yang = from_yang.at(file);
        const Compiled from_yin = compile({yin_dir(file), ietf_collection_dir()}, yin_file(file), false);
        EXPECT_TRUE(from_yin.accepted())
            << "status " << from_yin.res << ", " << from_yin.errors << " errors\n"
            << shortened(from_yin.log);
        EXPECT_EQ(from_yin.submodules, yang.submodules);
        for (const auto &source : from_yin.sources) {
            EXPECT_TRUE(source.ends_with(".yin")) << source;
        }
        EXPECT_TRUE(from_yin.tree == yang.tree) << first_difference(yang.tree, from_yin.tree);
        alike += from_yin.tree == yang.tree ? 1 : 0;
    }
    std::cout << "[          ] " << from_yang.size() << " modules load as YANG, " << compared.size()
              << " compared with their YIN form, " << alike << " trees alike\n";
}

INSTANTIATE_TEST_SUITE_P(Quarter, YinTreeIetf, ::testing::Range(0, QUARTERS));

}  // namespace
