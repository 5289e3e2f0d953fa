#pragma once
// Module text with uses, refine and augment statements loaded through the real loader, the
// expansion steps made sure of, and the resulting schema tree written in the node-line form
// of "yanglint -f tree" so that both can be compared line by line.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "obj_walk.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "yang_module_fixture.h"
#include "yang_obj_aug.h"
#include "yang_obj_uses.h"
#include "yang_pcb.h"

namespace yang_obj_expand {

using tesk_test::S;
using tesk_test::X;

// Resolves the uses of a queue and below the way the object resolution pass does.
inline status_t bind_uses_queue(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que) {
    status_t last = NO_ERR;
    for (auto *obj = que ? dlq_firstRec<obj_template_t>(que) : nullptr; obj; obj = dlq_nextRec(obj)) {
        status_t res = NO_ERR;
        if (obj->kind == OBJ_KIND_USES) {
            res = yang_obj_resolve_uses_stmt(pcb, tkc, mod, obj, bind_uses_queue);
        } else if (obj->kind == OBJ_KIND_CHOICE) {
            for (auto *cas = dlq_firstRec<obj_template_t>(obj_get_datadefQ(obj)); cas;
                 cas = dlq_nextRec(cas)) {
                res = bind_uses_queue(pcb, tkc, mod, obj_get_datadefQ(cas));
            }
        } else if (obj_get_datadefQ(obj)) {
            res = bind_uses_queue(pcb, tkc, mod, obj_get_datadefQ(obj));
        }
        last = res != NO_ERR ? res : last;
    }
    return last;
}

// Whether anything of the module's tree was expanded by the loader's resolve phase.
inline bool expanded_already(dlq_hdr_t *que) {
    for (auto *obj = que ? dlq_firstRec<obj_template_t>(que) : nullptr; obj; obj = dlq_nextRec(obj)) {
        if (obj->usesobj || obj->augobj || (obj->kind == OBJ_KIND_USES && yang_obj_uses_expanded(obj)) ||
            (obj->kind == OBJ_KIND_AUGMENT && obj->def.augment->targobj)) {
            return true;
        }
        if (obj->kind == OBJ_KIND_CHOICE) {
            for (auto *cas = dlq_firstRec<obj_template_t>(obj_get_datadefQ(obj)); cas;
                 cas = dlq_nextRec(cas)) {
                if (expanded_already(obj_get_datadefQ(cas))) {
                    return true;
                }
            }
        } else if (obj->kind != OBJ_KIND_USES && expanded_already(obj_get_datadefQ(obj))) {
            return true;
        }
    }
    return false;
}

class ExpandText : public yang_module_fixture::ModuleText {
protected:
    // The expansion steps of the resolve phase, in its order, for a module whose resolve
    // phase did not run them: groupings first, then the module's uses and augments.
    static void expand(qmx_module_t *mod, std::string *log, log_debug_t level) {
        if (expanded_already(&mod->datadefQ)) {
            return;
        }
        tesk_test::LogCapture capture(level);
        yang_pcb_t *pcb = yang_new_pcb();
        ASSERT_NE(pcb, nullptr);
        pcb->top = mod;
        pcb->grpresolve = true;
        for (auto *grp = dlq_firstRec<grp_template_t>(&mod->groupingQ); grp; grp = dlq_nextRec(grp)) {
            bind_uses_queue(pcb, nullptr, mod, &grp->datadefQ);
        }
        for (auto *grp = dlq_firstRec<grp_template_t>(&mod->groupingQ); grp; grp = dlq_nextRec(grp)) {
            yang_obj_resolve_uses(pcb, nullptr, mod, &grp->datadefQ);
        }
        pcb->grpresolve = false;
        bind_uses_queue(pcb, nullptr, mod, &mod->datadefQ);
        yang_obj_resolve_uses(pcb, nullptr, mod, &mod->datadefQ);
        yang_obj_resolve_augments(pcb, nullptr, mod, &mod->datadefQ);
        yang_obj_check_external_augments(pcb, nullptr, mod, &mod->datadefQ);
        pcb->top = nullptr;
        yang_free_pcb(pcb);
        *log += capture.text();
    }

    // Loads the module text and makes sure its uses and augments are expanded.
    yang_module_fixture::Loaded load_expanded(const std::string &name, const std::string &text,
                                              log_debug_t level = LOG_DEBUG_INFO) {
        yang_module_fixture::Loaded out = load(name, text, level);
        if (out.mod) {
            expand(out.mod, &out.log, level);
        }
        return out;
    }
};

// ---------------------------------------------------------------- the tree lines

// One node line: depth below the module, then "rw"/"ro" and the name with its marks
// ("?", "!", "*", "[keys]"), or ":(case)".
inline std::string tree_line(int depth, const std::string &flags, const std::string &name) {
    return std::to_string(depth) + " " + (flags.empty() ? "" : flags + " ") + name;
}

inline void dump_node(obj_template_t *obj, int depth, std::vector<std::string> *out) {
    const std::string name = S(obj_get_name(obj));
    const std::string rw = obj_get_config_flag_deep(obj) ? "rw" : "ro";
    switch (obj->kind) {
        case OBJ_KIND_CASE:
            out->push_back(tree_line(depth, "", ":(" + name + ")"));
            break;
        case OBJ_KIND_CHOICE:
            out->push_back(tree_line(depth, rw, "(" + name + ")" + (obj_is_mandatory(obj) ? "" : "?")));
            break;
        case OBJ_KIND_CONTAINER:
            out->push_back(tree_line(depth, rw, name + (obj_is_p_container(obj) ? "!" : "")));
            break;
        case OBJ_KIND_LIST: {
            const xmlChar *keys = obj_get_keystr(obj);
            out->push_back(tree_line(depth, rw, name + "*" + (keys ? " [" + S(keys) + "]" : "")));
            break;
        }
        case OBJ_KIND_LEAF_LIST:
            out->push_back(tree_line(depth, rw, name + "*"));
            break;
        default:
            out->push_back(
                tree_line(depth, rw, name + ((obj_is_mandatory(obj) || obj_is_key(obj)) ? "" : "?")));
            break;
    }
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        dump_node(child, depth + 1, out);
    }
}

// The data nodes of the module's top-level queue and below, in schema order.
inline std::vector<std::string> our_tree(qmx_module_t *mod) {
    std::vector<std::string> out;
    for (auto *obj = dlq_firstRec<obj_template_t>(&mod->datadefQ); obj; obj = dlq_nextRec(obj)) {
        if (obj_has_name(obj) && obj->kind != OBJ_KIND_RPC && obj->kind != OBJ_KIND_NOTIF) {
            dump_node(obj, 0, &out);
        }
    }
    return out;
}

// The node lines of "yanglint -f tree" output in the same form (types are left out).
inline std::vector<std::string> parse_yanglint_tree(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("+--");
        if (at == std::string::npos) {
            continue;
        }
        std::istringstream words(line.substr(at + 3));
        std::string first;
        std::string name;
        words >> first;
        const int depth = static_cast<int>(at - 2) / 3;
        if (first.rfind(":(", 0) == 0) {
            out.push_back(tree_line(depth, "", first));
            continue;
        }
        words >> name;
        const size_t open = line.find('[', at);
        if (open != std::string::npos) {
            name += " " + line.substr(open, line.find(']', open) - open + 1);
        }
        out.push_back(tree_line(depth, first, name));
    }
    return out;
}

inline std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &l : lines) {
        text += l + "\n";
    }
    return text;
}

}  // namespace yang_obj_expand
