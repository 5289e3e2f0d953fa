#include "xpath1_order.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "val.h"
#include "val_child.h"

namespace {

// A value below its parent, and its place there once numbered; ordered by the two addresses.
struct link_t {
    uintptr_t parent;
    uintptr_t child;
    uint32_t ord;
};

bool link_less(const link_t &a, const link_t &b) {
    return a.parent < b.parent || (a.parent == b.parent && a.child < b.child);
}

// For each value of a list: its ancestors and itself, root first (chain), and the place of
// each among its siblings (key). A value's key sequence orders it: an ancestor's sequence is
// a prefix of its descendants', and two others differ first where their paths part. The
// ancestors all the values share (skip of them) are left out of the keys.
struct doc_keys_t {
    std::vector<const val_value_t *> chain;
    std::vector<uint32_t> key;  // parallel to chain
    std::vector<size_t> start;  // per value: where its part of chain begins; one more at the end
    size_t skip = 0;
};

link_t link_at(const doc_keys_t &k, size_t v, size_t j) {
    const val_value_t *parent = j > k.start[v] ? k.chain[j - 1] : nullptr;
    return link_t{reinterpret_cast<uintptr_t>(parent), reinterpret_cast<uintptr_t>(k.chain[j]), 0};
}

// The children of one parent that the set reaches, numbered in the parent's child order;
// children of no parent (separate trees) by address, which keeps each tree together. One
// walk over the parent's children, ended once all are found; a child its parent does not
// hold goes after those it does.
void number_siblings(link_t *first, link_t *last) {
    const auto *parent = reinterpret_cast<const val_value_t *>(first->parent);
    for (link_t *l = first; l != last; ++l) {
        l->ord = parent ? UINT32_MAX : static_cast<uint32_t>(l - first);
    }
    if (!parent) {
        return;
    }
    size_t left = static_cast<size_t>(last - first);
    uint32_t pos = 0;
    for (const val_value_t *child = val_child_first_all(parent); child && left;
         child = val_child_next_all(child), ++pos) {
        const link_t want{first->parent, reinterpret_cast<uintptr_t>(child), 0};
        link_t *it = std::lower_bound(first, last, want, link_less);
        if (it != last && it->child == want.child) {
            it->ord = pos;
            --left;
        }
    }
}

// The sibling numbers the chains need below their common ancestors; only parents reached
// through two or more children are walked.
void assign_keys(doc_keys_t &k) {
    const size_t count = k.start.size() - 1;
    std::vector<link_t> links;
    links.reserve(k.chain.size());
    for (size_t v = 0; v < count; ++v) {
        for (size_t j = k.start[v] + k.skip; j < k.start[v + 1]; ++j) {
            links.push_back(link_at(k, v, j));
        }
    }
    std::sort(links.begin(), links.end(), link_less);
    link_t *const begin = links.data();
    link_t *const end = begin + links.size();
    link_t *out = begin;
    for (link_t *l = begin; l != end; ++l) {  // unique
        if (out == begin || link_less(out[-1], *l)) {
            *out++ = *l;
        }
    }
    for (link_t *g = begin; g != out;) {
        link_t *group_end = g + 1;
        while (group_end != out && group_end->parent == g->parent) {
            ++group_end;
        }
        if (group_end - g > 1) {
            number_siblings(g, group_end);
        }
        g = group_end;
    }
    k.key.assign(k.chain.size(), 0);
    for (size_t v = 0; v < count; ++v) {
        for (size_t j = k.start[v] + k.skip; j < k.start[v + 1]; ++j) {
            k.key[j] = std::lower_bound(begin, out, link_at(k, v, j), link_less)->ord;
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
    // the ancestors every value has, the last of them excepted when it is one of the values
    size_t skip = SIZE_MAX;
    size_t first = 0;
    while (first < vals.size() && !vals[first]) {
        ++first;
    }
    for (size_t v = first; v < vals.size() && skip; ++v) {
        const size_t len = k.start[v + 1] - k.start[v];
        if (len == 0) {
            continue;
        }
        size_t same = 0;
        const size_t most = std::min({len - 1, k.start[first + 1] - k.start[first] - 1, skip});
        while (same < most && k.chain[k.start[v] + same] == k.chain[k.start[first] + same]) {
            ++same;
        }
        skip = same;
    }
    k.skip = skip == SIZE_MAX ? 0 : skip;
    assign_keys(k);
}

// Document order of values a and b of the list; a node that stands for no value goes last.
bool before(const doc_keys_t &k, size_t a, size_t b) {
    const uint32_t *keys = k.key.data();
    const size_t len_a = k.start[a + 1] - k.start[a];
    const size_t len_b = k.start[b + 1] - k.start[b];
    if (len_a == 0 || len_b == 0) {
        return len_a != 0;
    }
    const uint32_t *pa = keys + k.start[a] + k.skip;
    const uint32_t *pb = keys + k.start[b] + k.skip;
    const size_t n = std::min(len_a, len_b) - k.skip;
    for (size_t i = 0; i < n; ++i) {
        if (pa[i] != pb[i]) {
            return pa[i] < pb[i];
        }
    }
    return len_a < len_b;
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
