#pragma once
// Module text with uses, refine and augment statements loaded through the real loader, and
// the resulting schema tree written in the node-line form of "yanglint -f tree" so that both
// can be compared line by line.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "obj_walk.h"
#include "qmx_enums.h"
#include "qmx_feature.h"
#include "qmx_settings.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "yang.h"
#include "yang_module_fixture.h"
#include "yang_pcb.h"

namespace yang_obj_expand {

using tesk_test::S;
using tesk_test::X;

class ExpandText : public yang_module_fixture::ModuleText {
protected:
    // XPath in the resolve phase (leafref paths, must and when) starts at the generic root
    // of the library's own module, which a full library start-up would have loaded.
    void SetUp() override {
        ModuleText::SetUp();
        load_own();
    }
    void TearDown() override {
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, nullptr);
        ModuleText::TearDown();
    }

    // Forgets every loaded module but the library's own.
    void reset() {
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, nullptr);
        forget();
        load_own();
    }

    void load_own() {
        qmx_module_t *own = nullptr;
        tesk_test::LogCapture quiet(LOG_DEBUG_ERROR);
        ASSERT_EQ(qmxmod_load_module(X("tesk-qmx"), nullptr, nullptr, &own), NO_ERR) << quiet.text();
        ASSERT_NE(own, nullptr);
        obj_template_t *root = obj_find_template_top(own, own->name, X("root"));
        ASSERT_NE(root, nullptr);
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, root);
    }
};

// ---------------------------------------------------------------- the tree lines

// One node line: depth below the module, the status mark ('+' current, 'x' deprecated, 'o'
// obsolete), "rw"/"ro" (not for a case), the name with its marks ("?", "!", "*", "[keys]")
// or "(choice)" and ":(case)", and the node's own if-features as "{a,b}?". A node of another
// module than the one printed carries that module's prefix.
inline std::string tree_line(int depth, char status, const std::string &flags, const std::string &name,
                             const std::string &iffs) {
    return std::to_string(depth) + " " + status + " " + (flags.empty() ? "" : flags + " ") + name +
           (iffs.empty() ? "" : " {" + iffs + "}?");
}

struct TreeDump {
    qmx_module_t *mod;  // the module whose tree is printed
    std::vector<std::string> *out;

    std::string qualified(obj_template_t *obj) const {
        const std::string name = S(obj_get_name(obj));
        if (tesk_test::S(obj_get_mod_name(obj)) == S(mod->name)) {
            return name;
        }
        const xmlChar *prefix = obj_get_mod_prefix(obj);
        return prefix ? S(prefix) + ":" + name : name;
    }

    // Each as written: a prefix given in the statement stays, even the module's own.
    static std::string iffeatures(obj_template_t *obj) {
        std::string text;
        for (auto *iff = dlq_firstRec<qmx_iffeature_t>(obj_iffeatureQ(obj)); iff; iff = dlq_nextRec(iff)) {
            text += (text.empty() ? "" : ",") + (iff->prefix ? S(iff->prefix) + ":" : "") + S(iff->name);
        }
        return text;
    }

    static char status_mark(qmx_status_t status) {
        return status == QMX_STATUS_OBSOLETE ? 'o' : status == QMX_STATUS_DEPRECATED ? 'x' : '+';
    }

    // A key leaf by the key statement of its list, whether or not the keys are bound yet.
    static bool named_key(obj_template_t *obj) {
        obj_template_t *list = obj->parent;
        if (obj_is_key(obj) || !list || list->kind != OBJ_KIND_LIST || !obj_get_keystr(list)) {
            return obj_is_key(obj);
        }
        std::istringstream keys(S(obj_get_keystr(list)));
        for (std::string key; keys >> key;) {
            if (key == S(obj_get_name(obj))) {
                return true;
            }
        }
        return false;
    }

    std::string marked_name(obj_template_t *obj) const {
        const std::string name = qualified(obj);
        switch (obj->kind) {
            case OBJ_KIND_CASE:
                return ":(" + name + ")";
            case OBJ_KIND_CHOICE:
                return "(" + name + ")" + (obj_is_mandatory(obj) ? "" : "?");
            case OBJ_KIND_CONTAINER:
                return name + (obj_is_p_container(obj) ? "!" : "");
            case OBJ_KIND_LIST: {
                const xmlChar *keys = obj_get_keystr(obj);
                return name + "*" + (keys ? " [" + S(keys) + "]" : "");
            }
            case OBJ_KIND_LEAF_LIST:
                return name + "*";
            default:
                return name + ((obj_is_mandatory(obj) || named_key(obj)) ? "" : "?");
        }
    }

    // "rw"/"ro" by config; inside an input "-w", an output "ro", a notification "--".
    static std::string flags(obj_template_t *obj, const std::string &ctx) {
        switch (obj->kind) {
            case OBJ_KIND_CASE:
                return "";
            case OBJ_KIND_ACTION:
            case OBJ_KIND_RPC:
                return "-x";
            case OBJ_KIND_NOTIF:
                return "-n";
            case OBJ_KIND_RPCIO:
                return obj_is_rpcio_input(obj) ? "-w" : "ro";
            default:
                return !ctx.empty() ? ctx : (obj_get_config_flag_deep(obj) ? "rw" : "ro");
        }
    }

    static bool operation(const obj_template_t *obj) {
        return obj->kind == OBJ_KIND_ACTION || obj->kind == OBJ_KIND_NOTIF;
    }

    static bool operation_io(obj_template_t *obj) {
        return obj->kind == OBJ_KIND_ACTION || obj->kind == OBJ_KIND_RPC;
    }

    // The key leaves of a list, in the order of its key statement, go before its other
    // children: yanglint prints every list so.
    static void keys_first(obj_template_t *list, std::vector<obj_template_t *> &data) {
        const xmlChar *keystr = list->kind == OBJ_KIND_LIST ? obj_get_keystr(list) : nullptr;
        std::istringstream keys(keystr ? S(keystr) : "");
        auto next = data.begin();
        for (std::string key; keys >> key;) {
            auto at = std::find_if(next, data.end(),
                                   [&key](obj_template_t *c) { return S(obj_get_name(c)) == key; });
            if (at != data.end()) {
                std::rotate(next, at, at + 1);
                ++next;
            }
        }
    }

    // Data nodes first, then actions, then notifications; an input before its output.
    static std::vector<obj_template_t *> children(obj_template_t *obj) {
        std::vector<obj_template_t *> data;
        std::vector<obj_template_t *> ops;
        for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
            // An input or output without nodes is not printed.
            if (child->kind == OBJ_KIND_RPCIO && !obj_first_child(child)) {
                continue;
            }
            (operation(child) ? ops : data).push_back(child);
        }
        std::stable_partition(ops.begin(), ops.end(),
                              [](obj_template_t *c) { return c->kind == OBJ_KIND_ACTION; });
        if (operation_io(obj)) {
            std::stable_partition(data.begin(), data.end(),
                                  [](obj_template_t *c) { return obj_is_rpcio_input(c); });
        }
        keys_first(obj, data);
        data.insert(data.end(), ops.begin(), ops.end());
        return data;
    }

    void node(obj_template_t *obj, int depth, qmx_status_t inherited, const std::string &ctx = "") {
        const qmx_status_t own = obj_get_status(obj);
        const qmx_status_t status = own > inherited ? own : inherited;
        const std::string fl = flags(obj, ctx);
        const bool named_only =
            operation_io(obj) || obj->kind == OBJ_KIND_NOTIF || obj->kind == OBJ_KIND_RPCIO;
        out->push_back(tree_line(depth, status_mark(status), fl,
                                 named_only ? qualified(obj) : marked_name(obj), iffeatures(obj)));
        const std::string childctx = obj->kind == OBJ_KIND_RPCIO   ? fl
                                     : obj->kind == OBJ_KIND_NOTIF ? "--"
                                                                   : ctx;
        for (obj_template_t *child : children(obj)) {
            node(child, depth + 1, status, childctx);
        }
    }
};

// The module, then its submodules as yanglint takes them: the module's includes in statement
// order, then the submodules those include in turn, level by level, each once. The order in
// which they finished loading (a submodule before the one that includes it) is another.
inline std::vector<qmx_module_t *> parts_in_include_order(qmx_module_t *mod) {
    std::vector<qmx_module_t *> parts{mod};
    for (size_t at = 0; at < parts.size(); at++) {
        for (auto *inc = dlq_firstRec<qmx_include_t>(&parts[at]->includeQ); inc; inc = dlq_nextRec(inc)) {
            yang_node_t *node =
                inc->submod ? nullptr : yang_find_node(&mod->allincQ, inc->submodule, nullptr);
            qmx_module_t *sub = inc->submod ? inc->submod : node ? node->submod : nullptr;
            if (sub && std::find(parts.begin(), parts.end(), sub) == parts.end()) {
                parts.push_back(sub);
            }
        }
    }
    return parts;
}

// The data nodes of the module's top-level queue and below, then those of its submodules in
// include order, in schema order; then the "rpcs:" and "notifications:" sections.
inline std::vector<std::string> our_tree(qmx_module_t *mod) {
    std::vector<std::string> out;
    TreeDump dump{mod, &out};
    const std::vector<qmx_module_t *> parts = parts_in_include_order(mod);
    for (obj_kind_t section : {OBJ_KIND_NONE, OBJ_KIND_RPC, OBJ_KIND_NOTIF}) {
        bool header = false;
        for (qmx_module_t *part : parts) {
            for (auto *obj = dlq_firstRec<obj_template_t>(&part->datadefQ); obj; obj = dlq_nextRec(obj)) {
                const bool op = obj->kind == OBJ_KIND_RPC || obj->kind == OBJ_KIND_NOTIF;
                if (!obj_has_name(obj) || (section == OBJ_KIND_NONE ? op : obj->kind != section)) {
                    continue;
                }
                if (!header && section != OBJ_KIND_NONE) {
                    out.push_back(section == OBJ_KIND_RPC ? "rpcs:" : "notifications:");
                }
                header = true;
                dump.node(obj, 0, QMX_STATUS_CURRENT);
            }
        }
    }
    return out;
}

// Where the node mark of a yanglint tree line starts, or npos.
inline size_t node_mark(const std::string &line) {
    for (size_t at = 0; at + 3 <= line.size(); at++) {
        const char c = line[at];
        if ((c == '+' || c == 'x' || c == 'o') && line.compare(at + 1, 2, "--") == 0) {
            return at;
        }
        if (c != ' ' && c != '|') {
            return std::string::npos;
        }
    }
    return std::string::npos;
}

// The node lines of the first module of "yanglint -f tree" output in the same form (types
// are left out), its rpcs and notifications sections included; the augment sections and
// later modules are not read.
inline std::vector<std::string> parse_yanglint_tree(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    bool started = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("module:", 0) == 0) {
            if (started) {
                break;
            }
            started = true;
            continue;
        }
        if (line.rfind("  rpcs:", 0) == 0 || line.rfind("  notifications:", 0) == 0) {
            out.push_back(line.substr(2));
            continue;
        }
        if (line.rfind("  augment ", 0) == 0) {
            break;
        }
        const size_t at = node_mark(line);
        if (at == std::string::npos) {
            continue;
        }
        std::istringstream words(line.substr(at + 3));
        std::string first;
        std::string name;
        words >> first;
        const int depth = static_cast<int>(at - 2) / 3;
        const size_t open = line.find('{', at);
        const std::string iffs =
            open == std::string::npos ? "" : line.substr(open + 1, line.find('}', open) - open - 1);
        if (first.rfind(":(", 0) == 0) {
            out.push_back(tree_line(depth, line[at], "", first, iffs));
            continue;
        }
        words >> name;
        const size_t keys = line.find('[', at);
        if (keys != std::string::npos) {
            name += " " + line.substr(keys, line.find(']', keys) - keys + 1);
        }
        out.push_back(tree_line(depth, line[at], first, name, iffs));
    }
    return out;
}

// ---------------------------------------------------------------- known order differences

// A node whose children come here in another order than yanglint prints them: the path of
// node names from the top ("a/b", a choice or case by its name), the children in the order
// they come here, and why the orders differ.
struct OrderDifference {
    std::string parent;
    std::vector<std::string> children;
    const char *reason;
};

// The depth and the bare name (no marks, keys or if-features) of a tree line; -1 for a
// section header.
inline std::pair<int, std::string> line_node(const std::string &line) {
    std::istringstream words(line);
    int depth = -1;
    std::string status;
    std::string first;
    std::string name;
    if (!(words >> depth >> status >> first)) {
        return {-1, ""};
    }
    if (first.rfind(":(", 0) == 0) {
        return {depth, first.substr(2, first.size() - 3)};
    }
    words >> name;
    if (!name.empty() && name.front() == '(') {
        name.erase(0, 1);
    }
    while (!name.empty() && std::string_view("?!*)").find(name.back()) != std::string_view::npos) {
        name.pop_back();
    }
    return {depth, name};
}

// Where the line of the node at the path is, or lines.size().
inline size_t find_node_line(const std::vector<std::string> &lines, const std::string &path) {
    std::vector<std::string> names;
    for (size_t at = 0; at < lines.size(); at++) {
        const auto [depth, name] = line_node(lines[at]);
        if (depth < 0) {
            names.clear();
            continue;
        }
        names.resize(static_cast<size_t>(depth));
        names.push_back(name);
        std::string joined;
        for (const std::string &n : names) {
            joined += (joined.empty() ? "" : "/") + n;
        }
        if (joined == path) {
            return at;
        }
    }
    return lines.size();
}

// Puts the children of the difference's node (each with its subtree) in the listed order.
// Returns what does not fit: a missing node, or children that are not the listed ones.
inline std::string reorder_children(std::vector<std::string> &lines, const OrderDifference &diff) {
    const size_t parent = find_node_line(lines, diff.parent);
    if (parent == lines.size()) {
        return "no node " + diff.parent;
    }
    const int depth = line_node(lines[parent]).first;
    std::vector<std::pair<std::string, std::vector<std::string>>> blocks;
    for (size_t at = parent + 1; at < lines.size() && line_node(lines[at]).first > depth; at++) {
        const auto [d, name] = line_node(lines[at]);
        if (d == depth + 1) {
            blocks.push_back({name, {}});
        } else if (blocks.empty()) {
            return "a line too deep under " + diff.parent;
        }
        blocks.back().second.push_back(lines[at]);
    }
    std::vector<std::string> ordered;
    for (const std::string &child : diff.children) {
        auto it =
            std::find_if(blocks.begin(), blocks.end(), [&child](const auto &b) { return b.first == child; });
        if (it == blocks.end()) {
            return "no child " + child + " under " + diff.parent;
        }
        ordered.insert(ordered.end(), it->second.begin(), it->second.end());
        blocks.erase(it);
    }
    if (!blocks.empty()) {
        return "unlisted child " + blocks.front().first + " under " + diff.parent;
    }
    std::copy(ordered.begin(), ordered.end(), lines.begin() + static_cast<std::ptrdiff_t>(parent + 1));
    return "";
}

inline std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &l : lines) {
        text += l + "\n";
    }
    return text;
}

}  // namespace yang_obj_expand
