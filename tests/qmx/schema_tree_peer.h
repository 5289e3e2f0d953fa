#pragma once
// A module's own schema tree as a set of node paths, from the compiled objects and from
// yanglint's tree output, so that the two can be compared node by node.

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dlq.h"
#include "obj_access.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "support/test_util.h"

namespace schema_tree_peer {

// The schema nodes of a module's own tree as paths of node names, the way a tree printer
// shows them: uses, augment and refine statements are not nodes (what they add is), yang-data
// and structures are not part of the data tree, and an rpc or action input or output without
// children is not shown.
inline void collect_tree(dlq_hdr_t *que, const std::string &parent, bool top, std::set<std::string> &out) {
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if (obj->kind == OBJ_KIND_USES || obj->kind == OBJ_KIND_AUGMENT || obj->kind == OBJ_KIND_REFINE ||
            obj_is_deleted(obj) || (top && obj_is_abstract(obj))) {
            continue;
        }
        dlq_hdr_t *children = obj_get_datadefQ(obj);
        if (obj->kind == OBJ_KIND_RPCIO && (!children || dlq_isEmpty(children))) {
            continue;
        }
        const std::string path = parent + "/" + tesk_test::S(obj_get_name(obj));
        out.insert(path);
        if (children) {
            collect_tree(children, path, false, out);
        }
    }
}

// The node name of one line of yanglint's tree output ("+--rw name  type", "+---x reset",
// "+--:(case)", "+--ro (choice)?"), and the column of its mark; empty when the line is not a node.
inline std::pair<size_t, std::string> tree_line_node(std::string_view line) {
    const size_t mark = line.find("--");
    if (mark == std::string_view::npos || mark == 0 || line.find_first_not_of(" |") != mark - 1 ||
        std::string_view("+xo").find(line[mark - 1]) == std::string_view::npos) {
        return {0, {}};
    }
    std::string_view rest = line.substr(mark + 2);
    if (rest.starts_with(":")) {
        rest.remove_prefix(1);
    } else {
        rest.remove_prefix(std::min(rest.size(), rest.find(' ')));
    }
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
    std::string_view name = rest.substr(0, rest.find(' '));
    if (name.starts_with("(")) {
        name.remove_prefix(1);
    }
    while (!name.empty() && std::string_view(")?*!").find(name.back()) != std::string_view::npos) {
        name.remove_suffix(1);
    }
    return {mark - 1, std::string(name)};
}

// The module's own tree in yanglint's tree output: the data nodes, rpcs and notifications,
// not the augments of other modules nor yang-data or structures.
inline std::set<std::string> yanglint_tree(const std::string &text) {
    std::set<std::string> out;
    std::vector<std::pair<size_t, std::string>> stack;  // mark column, path
    bool in_tree = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.starts_with("module: ")) {
            in_tree = true;
            stack.clear();
            continue;
        }
        if (line.size() > 3 && line.starts_with("  ") && line[2] != ' ' && line.ends_with(":")) {
            in_tree = line == "  rpcs:" || line == "  notifications:";
            stack.clear();
            continue;
        }
        const auto [col, name] = tree_line_node(line);
        if (!in_tree || name.empty()) {
            continue;
        }
        while (!stack.empty() && stack.back().first >= col) {
            stack.pop_back();
        }
        const std::string path = (stack.empty() ? "" : stack.back().second) + "/" + name;
        stack.emplace_back(col, path);
        out.insert(path);
    }
    return out;
}

// What one set holds that the other does not, for a failure message.
inline std::string missing_from(const std::set<std::string> &a, const std::set<std::string> &b) {
    std::string out;
    size_t shown = 0;
    for (const auto &path : a) {
        if (!b.count(path) && shown++ < 20) {
            out += "  " + path + "\n";
        }
    }
    return out;
}

}  // namespace schema_tree_peer
