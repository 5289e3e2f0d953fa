/*
 * Converts a YIN file to a token chain by walking the XML once, with no tree built.
 * yinyang_convert_token_chain makes a session to hold the XML reader and an empty chain, and
 * convert_file reads the top element. From there convert_element and add_children call each other,
 * one level of recursion per level of statement nesting, and append tokens in document order. The
 * reader, the chain and the last line read travel in one yin_ctx. The first status other than
 * NO_ERR ends the walk, and the partly filled chain is then freed.
 */
#include "yinyang.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "log.h"
#include "qmx_diag.h"
#include "ses.h"
#include "xml_rd.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

// Every YANG 1.1 statement with its argument, sorted by keyword so that a lookup is a
// binary search.
constexpr std::array<yin_mapping_t, 68> YIN_MAP = {{
    {"action", "name", FALSE},
    {"anydata", "name", FALSE},
    {"anyxml", "name", FALSE},
    {"argument", "name", FALSE},
    {"augment", "target-node", FALSE},
    {"base", "name", FALSE},
    {"belongs-to", "module", FALSE},
    {"bit", "name", FALSE},
    {"case", "name", FALSE},
    {"choice", "name", FALSE},
    {"config", "value", FALSE},
    {"contact", "text", TRUE},
    {"container", "name", FALSE},
    {"default", "value", FALSE},
    {"description", "text", TRUE},
    {"deviate", "value", FALSE},
    {"deviation", "target-node", FALSE},
    {"enum", "name", FALSE},
    {"error-app-tag", "value", FALSE},
    {"error-message", "value", TRUE},
    {"extension", "name", FALSE},
    {"feature", "name", FALSE},
    {"fraction-digits", "value", FALSE},
    {"grouping", "name", FALSE},
    {"identity", "name", FALSE},
    {"if-feature", "name", FALSE},
    {"import", "module", FALSE},
    {"include", "module", FALSE},
    {"input", nullptr, FALSE},
    {"key", "value", FALSE},
    {"leaf", "name", FALSE},
    {"leaf-list", "name", FALSE},
    {"length", "value", FALSE},
    {"list", "name", FALSE},
    {"mandatory", "value", FALSE},
    {"max-elements", "value", FALSE},
    {"min-elements", "value", FALSE},
    {"modifier", "value", FALSE},
    {"module", "name", FALSE},
    {"must", "condition", FALSE},
    {"namespace", "uri", FALSE},
    {"notification", "name", FALSE},
    {"ordered-by", "value", FALSE},
    {"organization", "text", TRUE},
    {"output", nullptr, FALSE},
    {"path", "value", FALSE},
    {"pattern", "value", FALSE},
    {"position", "value", FALSE},
    {"prefix", "value", FALSE},
    {"presence", "value", FALSE},
    {"range", "value", FALSE},
    {"reference", "text", TRUE},
    {"refine", "target-node", FALSE},
    {"require-instance", "value", FALSE},
    {"revision", "date", FALSE},
    {"revision-date", "date", FALSE},
    {"rpc", "name", FALSE},
    {"status", "value", FALSE},
    {"submodule", "name", FALSE},
    {"type", "name", FALSE},
    {"typedef", "name", FALSE},
    {"unique", "tag", FALSE},
    {"units", "name", FALSE},
    {"uses", "name", FALSE},
    {"value", "value", FALSE},
    {"when", "condition", FALSE},
    {"yang-version", "value", FALSE},
    {"yin-element", "value", FALSE},
}};
// std::lower_bound gives meaningful results only on a sorted table, so an entry added out of place
// stops the build here.
static_assert(std::is_sorted(YIN_MAP.begin(), YIN_MAP.end(),
                             [](const yin_mapping_t &a, const yin_mapping_t &b) {
                                 // Compared as string views, by content and not by pointer. A
                                 // keyword that is the beginning of another sorts first: "leaf"
                                 // before "leaf-list", "revision" before "revision-date".
                                 return std::string_view(a.keyword) < std::string_view(b.keyword);
                             }),
              "the YIN map is searched by halves");

// A node record that cleans itself, one per nesting level of the conversion.
struct node_slot {
    xml_node_t n{};
    node_slot() { xml_init_node(&n); }
    ~node_slot() { xml_clean_node(&n); }
    // Not copyable, because two copies would both clean the same node contents.
    node_slot(const node_slot &) = delete;
    node_slot &operator=(const node_slot &) = delete;
};

// State shared by the whole recursion. It owns nothing: the reader belongs to the session and the
// chain to yinyang_convert_token_chain.
struct yin_ctx {
    xmlTextReaderPtr reader;
    tk_chain_t *tkc;
    xmlns_id_t yin_id;
    uint32_t line;  // of the node read last: where a fault was found
};

// Cleans the record before refilling it, so one record can serve a run of reads. Anything still
// needed from the previous node must be used before the call.
status_t next_node(yin_ctx &ctx, xml_node_t *node) {
    xml_clean_node(node);
    status_t res = xml_consume_node(ctx.reader, node, FALSE, TRUE);
    if (res == NO_ERR) {
        // Updated only after a successful read, so after a failed one the line is still that of
        // the last good node.
        ctx.line = xml_reader_line(ctx.reader);
    }
    return res;
}

// An argument written as a child element (name null: any name) holding text.
status_t read_arg_element(yin_ctx &ctx, xmlns_id_t nsid, const xmlChar *name) {
    node_slot arg;
    status_t res = next_node(ctx, &arg.n);
    if (res != NO_ERR) {
        return res;
    }
    res = xml_node_match(&arg.n, nsid, name, XML_NT_START);
    if (res != NO_ERR) {
        // An argument element written as an empty tag, such as <text/>, still yields a string
        // token, with a null text, so that the keyword is followed by an argument.
        if (xml_node_match(&arg.n, nsid, name, XML_NT_EMPTY) == NO_ERR) {
            return tk_add_string_token(ctx.tkc, nullptr);
        }
        return res;
    }
    node_slot text;
    res = next_node(ctx, &text.n);
    if (res != NO_ERR) {
        return res;
    }
    // <text></text> arrives as a start node followed directly by its end node. That end node is
    // consumed by now, so the reader stands behind the argument, as it does after the longer path.
    if (text.n.nodetyp == XML_NT_END) {
        return tk_add_string_token(ctx.tkc, nullptr);
    }
    if (text.n.nodetyp != XML_NT_STRING) {
        return ERR_EXPECTING_STRING_NODE_TYPE;
    }
    res = tk_add_string_token(ctx.tkc, text.n.simval);
    if (res == NO_ERR) {
        // The text record is reused for the end node, which has to close the element held in arg.
        res = next_node(ctx, &text.n);
    }
    return res == NO_ERR ? xml_endnode_match(&arg.n, &text.n) : res;
}

// Appends the keyword and its argument, but no semicolon or brace; convert_element does that
// afterwards. For <leaf name="mtu"> the tokens are the identifier leaf and the string mtu.
status_t add_yin_statement(yin_ctx &ctx, xml_node_t *node) {
    const yin_mapping_t *map = yin_find_keyword(node->elname);
    if (!map) {
        log_error("\nError: unknown YIN statement '%s'", to_char(node->elname));
        return ERR_DEFINITION_NOT_FOUND;
    }
    status_t res = tk_add_id_token(ctx.tkc, to_xml(map->keyword));
    // "input" and "output" have no argument name in the map, so the keyword token is all they get.
    if (res != NO_ERR || !map->argname) {
        return res;
    }
    if (map->elem) {
        // The argument would have to be a child element, and an empty tag such as <description/>
        // has no room for one.
        if (node->nodetyp == XML_NT_EMPTY) {
            return ERR_MISSING_ELEMENT;
        }
        return read_arg_element(ctx, ctx.yin_id, to_xml(map->argname));
    }
    const xml_attr_t *attr = xml_find_attr(node, ctx.yin_id, to_xml(map->argname));
    if (!attr) {
        log_error("\nError: YIN statement '%s' without its '%s' attribute", map->keyword, map->argname);
        return ERR_DEFINITION_NOT_FOUND;
    }
    return tk_add_string_token(ctx.tkc, attr->attr_val);
}

status_t add_extension_usage(yin_ctx &ctx, xml_node_t *node) {
    // elname points into the qname text, just behind the colon. For "acme:note" the difference is
    // 5, colon included, so the prefix passed on below is 5 - 1 = 4 characters long.
    auto pfixlen = static_cast<uint32_t>(node->elname - node->qname);
    if (pfixlen == 0) {
        // YANG names an extension only with a module prefix; an unprefixed element
        // outside the YIN namespace has no statement to stand for.
        return ERR_DEFINITION_NOT_FOUND;
    }
    status_t res = tk_add_pid_token(ctx.tkc, node->qname, pfixlen - 1, node->elname);
    if (res != NO_ERR) {
        return res;
    }
    for (const xml_attr_t *attr = xml_get_first_attr(node); attr; attr = dlq_nextRec(attr)) {
        // Namespace declarations are listed among the attributes but are no argument. The first
        // attribute that is not one supplies it, whatever its name.
        if (attr->attr_ns != xmlns_ns_id()) {
            return tk_add_string_token(ctx.tkc, attr->attr_val);
        }
    }
    if (node->nodetyp == XML_NT_START) {
        return read_arg_element(ctx, node->nsid, nullptr);
    }
    return NO_ERR;
}

// The sub-statements of a start element up to its end node.
status_t add_children(yin_ctx &ctx, const xml_node_t *start);

// Converts one statement with everything below it. <leaf name="mtu"><type name="uint32"/></leaf>
// becomes leaf "mtu" { type "uint32" ; }.
status_t convert_element(yin_ctx &ctx, xml_node_t *node) {
    if (node->nodetyp != XML_NT_START && node->nodetyp != XML_NT_EMPTY) {
        return ERR_WRONG_NODE_TYPE;
    }
    status_t res = node->nsid == ctx.yin_id ? add_yin_statement(ctx, node) : add_extension_usage(ctx, node);
    if (res != NO_ERR) {
        return res;
    }
    if (node->nodetyp == XML_NT_EMPTY) {
        return tk_add_semicol_token(ctx.tkc);
    }
    return add_children(ctx, node);
}

status_t add_children(yin_ctx &ctx, const xml_node_t *start) {
    // Each level needs a record of its own: start points into the caller's record and must stay
    // intact until its end node has been matched.
    node_slot child;
    bool any = false;
    for (;;) {
        status_t res = next_node(ctx, &child.n);
        if (res != NO_ERR) {
            return res;
        }
        if (child.n.nodetyp == XML_NT_END) {
            res = xml_endnode_match(start, &child.n);
            if (res != NO_ERR) {
                return res;
            }
            // A start element without sub-statements ends in a semicolon like an empty one. For
            // <description><text>Hi</text></description> the argument element was consumed
            // earlier, so the end node comes first here and no brace is written.
            return any ? tk_add_rbrace_token(ctx.tkc) : tk_add_semicol_token(ctx.tkc);
        }
        if (xml_node_is_blank(&child.n)) {
            continue;  // the layout of a statement written with no sub-statements
        }
        if (child.n.nodetyp != XML_NT_START && child.n.nodetyp != XML_NT_EMPTY) {
            return ERR_WRONG_NODE_TYPE;  // text between statements
        }
        // The opening brace waits for the first real sub-statement, because only then is it known
        // that the statement has a block.
        if (!any) {
            res = tk_add_lbrace_token(ctx.tkc);
            if (res != NO_ERR) {
                return res;
            }
            any = true;
        }
        res = convert_element(ctx, &child.n);
        if (res != NO_ERR) {
            return res;
        }
    }
}

status_t convert_file(ses_scb_t *scb, tk_chain_t *tkc, const xmlChar *filespec) {
    status_t res = xml_get_reader_for_file(to_char(filespec), &scb->reader);
    if (res != NO_ERR) {
        return res;
    }
    // The line starts at 0, which is what gets reported when not even the first node can be read.
    yin_ctx ctx{scb->reader, tkc, xmlns_yin_id(), 0};
    node_slot top;
    res = next_node(ctx, &top.n);
    if (res == NO_ERR) {
        res = convert_element(ctx, &top.n);
    }
    // The chain's own positions count tokens, not lines of the file: the place of a fault
    // is the line of the node read last.
    qmx_print_errormsg_file(nullptr, nullptr, res, to_char(filespec), ctx.line, TRUE);
    xml_free_reader(scb->reader);
    // The caller frees the session next, so it must not be left pointing at a freed reader.
    scb->reader = nullptr;
    return res;
}

}  // namespace

const yin_mapping_t *yin_find_keyword(const xmlChar *name) {
    QMX_RET_IF_MISSING(!name, nullptr);
    std::string_view key = to_char(name);
    // Finds the first entry not below the key, which need not be a match: "foo" lands on
    // "fraction-digits". Hence the equality test after it.
    const auto *it =
        std::lower_bound(YIN_MAP.begin(), YIN_MAP.end(), key,
                         [](const yin_mapping_t &m, auto k) { return std::string_view(m.keyword) < k; });
    return (it != YIN_MAP.end() && key == it->keyword) ? &*it : nullptr;
}

tk_chain_t *yinyang_convert_token_chain(const xmlChar *filespec, status_t *res) {
    QMX_RET_IF_MISSING(!filespec || !res, nullptr);
    // The session serves only to hold the reader during the conversion and is freed on success and
    // failure alike.
    ses_scb_t *scb = ses_new_internal_scb();
    if (!scb) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    tk_chain_t *tkc = tk_new_chain();
    if (!tkc) {
        ses_free_scb(scb);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    tk_setup_chain_yin(tkc, to_char(filespec));
    *res = convert_file(scb, tkc, filespec);
    ses_free_scb(scb);
    // A chain that ends in the middle of a statement is of no use to the parser, so the caller
    // gets a complete chain, which it then owns, or null.
    if (*res != NO_ERR) {
        tk_free_chain(tkc);
        return nullptr;
    }
    tk_reset_chain(tkc);  // the parser starts before the first token, as after tokenizing
    tk_dump_chain(tkc);
    return tkc;
}
