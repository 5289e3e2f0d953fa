#include "xpath1_order.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "val.h"
#include "val_child.h"
#include "xpath1.h"

namespace {

using child_pair_t = std::pair<const val_value_t *, const val_value_t *>;  // parent, child

// For each value of a list: its ancestors and itself, root first (chain), and the place of
// each among its siblings (key). A value's key sequence orders it: an ancestor's sequence is
// a prefix of its descendants', and two others differ first where their paths part.
struct doc_keys_t {
    std::vector<const val_value_t *> chain;
    std::vector<uint32_t> key;  // parallel to chain
    std::vector<size_t> start;  // per value: where its part of chain begins; one more at the end
};

// The children of one parent that the set reaches, numbered in the parent's child order;
// children of no parent (separate trees) by address, which keeps each tree together. One
// walk over the parent's children, ended once all are found.
void number_siblings(const std::vector<child_pair_t> &pairs, size_t first, size_t last,
                     std::vector<uint32_t> &ord) {
    const val_value_t *parent = pairs[first].first;
    if (!parent) {
        for (size_t i = first; i < last; ++i) {
            ord[i] = static_cast<uint32_t>(i - first);
        }
        return;
    }
    const auto begin = pairs.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = pairs.begin() + static_cast<std::ptrdiff_t>(last);
    size_t left = last - first;
    uint32_t pos = 0;
    for (const val_value_t *child = val_child_first_all(parent); child && left;
         child = val_child_next_all(child), ++pos) {
        auto it = std::lower_bound(begin, end, child_pair_t{parent, child});
        if (it != end && it->second == child) {
            ord[static_cast<size_t>(it - pairs.begin())] = pos;
            --left;
        }
    }
}

// The sibling numbers that the chains need: only where two chains part.
void assign_keys(doc_keys_t &k) {
    std::vector<child_pair_t> pairs;
    pairs.reserve(k.chain.size());
    for (size_t v = 0; v + 1 < k.start.size(); ++v) {
        for (size_t j = k.start[v]; j < k.start[v + 1]; ++j) {
            pairs.emplace_back(j > k.start[v] ? k.chain[j - 1] : nullptr, k.chain[j]);
        }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<uint32_t> ord(pairs.size(), 0);
    for (size_t g = 0; g < pairs.size();) {
        size_t end = g + 1;
        while (end < pairs.size() && pairs[end].first == pairs[g].first) {
            ++end;
        }
        if (end - g > 1) {
            std::fill(ord.begin() + static_cast<std::ptrdiff_t>(g),
                      ord.begin() + static_cast<std::ptrdiff_t>(end),
                      UINT32_MAX);  // a child its parent does not hold goes after those it does
            number_siblings(pairs, g, end, ord);
        }
        g = end;
    }
    k.key.resize(k.chain.size());
    for (size_t v = 0; v + 1 < k.start.size(); ++v) {
        for (size_t j = k.start[v]; j < k.start[v + 1]; ++j) {
            const child_pair_t pair{j > k.start[v] ? k.chain[j - 1] : nullptr, k.chain[j]};
            k.key[j] =
                ord[static_cast<size_t>(std::lower_bound(pairs.begin(), pairs.end(), pair) - pairs.begin())];
        }
    }
}

// A NULL value (a header without live instances) has an empty chain.
void build_keys(doc_keys_t &k, const std::vector<const val_value_t *> &vals) {
    k.start.reserve(vals.size() + 1);
    for (const val_value_t *val : vals) {
        const size_t from = k.chain.size();
        k.start.push_back(from);
        for (const val_value_t *cur = val; cur; cur = cur->parent) {
            k.chain.push_back(cur);
        }
        std::reverse(k.chain.begin() + static_cast<std::ptrdiff_t>(from), k.chain.end());
    }
    k.start.push_back(k.chain.size());
    assign_keys(k);
}

// Document order of values a and b of the list; a node that stands for no value goes last.
bool before(const doc_keys_t &k, size_t a, size_t b) {
    const auto first_a = k.key.begin() + static_cast<std::ptrdiff_t>(k.start[a]);
    const auto last_a = k.key.begin() + static_cast<std::ptrdiff_t>(k.start[a + 1]);
    const auto first_b = k.key.begin() + static_cast<std::ptrdiff_t>(k.start[b]);
    const auto last_b = k.key.begin() + static_cast<std::ptrdiff_t>(k.start[b + 1]);
    if (first_a == last_a || first_b == last_b) {
        return first_a != last_a;
    }
    return std::lexicographical_compare(first_a, last_a, first_b, last_b);
}

boolean value_nodes_only(const xpath_result_t *result) {
    for (auto *rn = dlq_firstRec<xpath_resnode_t>(&result->r.nodeQ); rn; rn = dlq_nextRec(rn)) {
        if (rn->kind != XP_RN_VAL && rn->kind != XP_RN_HDR) {
            return false;
        }
    }
    return true;
}

// Another node of the set inside an instance of a header node (or a header node held twice):
// the header cannot keep its instances together in document order.
boolean headers_interleave(const xpath_result_t *result) {
    std::vector<const void *> hdrs;
    for (auto *rn = dlq_firstRec<xpath_resnode_t>(&result->r.nodeQ); rn; rn = dlq_nextRec(rn)) {
        if (rn->kind == XP_RN_HDR) {
            hdrs.push_back(rn->node);
        }
    }
    if (hdrs.empty()) {
        return false;
    }
    std::sort(hdrs.begin(), hdrs.end());
    for (auto *rn = dlq_firstRec<xpath_resnode_t>(&result->r.nodeQ); rn; rn = dlq_nextRec(rn)) {
        const val_value_t *own = rn->kind == XP_RN_HDR ? xpath_first_resnode_valptr(rn) : nullptr;
        for (const val_value_t *cur = xpath_first_resnode_valptr(rn); cur; cur = cur->parent) {
            if (cur != own && cur->hdr && std::binary_search(hdrs.begin(), hdrs.end(), cur->hdr)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

status_t xpath1_sort_nodeset(xpath_pcb_t *pcb, xpath_result_t *result) {
    QMX_RET_IF_MISSING(!pcb || !result, ERR_MISSING_PARAMETER);
    if (result->restype != XP_RT_NODESET || !xpath1_eval_mode(pcb) || xpath1_skipping(pcb)) {
        return NO_ERR;
    }
    auto *first = dlq_firstRec<xpath_resnode_t>(&result->r.nodeQ);
    if (!first || !dlq_nextRec(first) || !value_nodes_only(result)) {
        return NO_ERR;  // one node is in order, with all the instances of a header
    }
    if (headers_interleave(result)) {
        const status_t res = xpath1_res_expand_hdr_nodes(pcb, result);
        if (res != NO_ERR) {
            return res;
        }
    }
    std::vector<xpath_resnode_t *> nodes;
    std::vector<const val_value_t *> vals;
    while (auto *rn = dlq_dequeRec<xpath_resnode_t>(&result->r.nodeQ)) {
        nodes.push_back(rn);
        vals.push_back(xpath_first_resnode_valptr(rn));
    }
    doc_keys_t keys;
    build_keys(keys, vals);
    std::vector<size_t> order(nodes.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&keys](size_t a, size_t b) { return before(keys, a, b); });
    for (size_t i : order) {
        dlq_enque(&nodes[i]->qhdr, &result->r.nodeQ);
    }
    return NO_ERR;
}

xpath_resnode_t *xpath1_first_resnode_in_order(const xpath_result_t *result) {
    if (!result || result->restype != XP_RT_NODESET) {
        return nullptr;
    }
    auto *first = dlq_firstRec<xpath_resnode_t>(&result->r.nodeQ);
    if (!first || !dlq_nextRec(first) || !value_nodes_only(result)) {
        return first;
    }
    // A header's first instance comes before its other instances and all below them, so the
    // first node is found without splitting any header.
    std::vector<xpath_resnode_t *> nodes;
    std::vector<const val_value_t *> vals;
    for (auto *rn = first; rn; rn = dlq_nextRec(rn)) {
        nodes.push_back(rn);
        vals.push_back(xpath_first_resnode_valptr(rn));
    }
    doc_keys_t keys;
    build_keys(keys, vals);
    size_t best = 0;
    for (size_t i = 1; i < nodes.size(); ++i) {
        if (before(keys, i, best)) {
            best = i;
        }
    }
    return nodes[best];
}
