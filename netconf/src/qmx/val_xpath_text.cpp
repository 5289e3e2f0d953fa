#include "val_xpath_text.h"

#include <string>

#include "dlq.h"
#include "qmx_mem.h"
#include "tk.h"
#include "tk_diag.h"
#include "tk_text.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath.h"

namespace {

using tk_text::is_name_ch;
using tk_text::is_start_ch;

const xmlChar *name_end(const xmlChar *p) {
    while (is_name_ch(*p)) {
        ++p;
    }
    return p;
}

// Calls fn(prefix, length) for each prefix of the text in order, the way the XPath tokenizer
// cuts them: an identifier right before ':' that is followed by '*' or by a name that is not
// itself prefixed; "::" ends an axis name. Literals are skipped. False when fn said stop.
template <typename Fn>
bool each_prefix(const xmlChar *text, Fn fn) {
    const xmlChar *p = text;
    while (*p) {
        if (*p == '\'' || *p == '"') {
            const xmlChar *end = xmlStrchr(p + 1, *p);
            if (!end) {
                return true;  // an unended literal holds the rest
            }
            p = end + 1;
            continue;
        }
        if (!is_name_ch(*p)) {
            ++p;
            continue;
        }
        const xmlChar *start = p;
        p = name_end(p);
        const bool prefix = is_start_ch(*start) && p[0] == ':' &&
                            (p[1] == '*' || (is_start_ch(p[1]) && *name_end(p + 2) != ':'));
        if (prefix) {
            if (!fn(start, static_cast<uint32_t>(p - start))) {
                return false;
            }
            ++p;
        }
    }
    return true;
}

tk_token_t *next_prefixed(tk_token_t *tk) {
    while (tk && !val_xpath_token_prefix(tk)) {
        tk = dlq_nextRec(tk);
    }
    return tk;
}

bool same_prefix(const tk_token_t *tk, const xmlChar *pfix, uint32_t len) {
    const xmlChar *own = val_xpath_token_prefix(tk);
    return own && xml_strlen(own) == len && !xml_strncmp(own, pfix, len);
}

// The prefixed tokens of a chain, in order, beside the prefixes of its text.
struct token_walk {
    tk_token_t *cur;

    explicit token_walk(tk_chain_t *tkc) : cur(next_prefixed(dlq_firstRec<tk_token_t>(&tkc->tkQ))) {}

    // The token of the next prefix when its text is pfix; null when the two part ways.
    tk_token_t *meet(const xmlChar *pfix, uint32_t len) {
        tk_token_t *tk = cur;
        if (!tk || !same_prefix(tk, pfix, len)) {
            return nullptr;
        }
        cur = next_prefixed(dlq_nextRec(tk));
        return tk;
    }
};

status_t dup_out(const std::string &text, xmlChar **out) {
    *out = xml_strdup(to_xml(text.c_str()));
    return *out ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

// The namespace a JSON prefix names, when its module is loaded and its namespace has a
// registered prefix to keep it by.
xmlns_id_t module_nsid(const xmlChar *modname, uint32_t len) {
    const xmlns_id_t nsid = xmlns_find_ns_by_module_len(modname, len);
    return nsid && xmlns_get_ns_prefix(nsid) ? nsid : 0;
}

// Gives each prefixed token of the kept expression the namespace its module name in the JSON
// text stands for.
status_t bind_module_names(const xmlChar *json, xpath_pcb_t *pcb) {
    token_walk walk(pcb->tokens);
    const bool met = each_prefix(json, [&](const xmlChar *modname, uint32_t len) {
        const xmlns_id_t nsid = module_nsid(modname, len);
        const xmlChar *pfix = nsid ? xmlns_get_ns_prefix(nsid) : nullptr;
        tk_token_t *tk = pfix ? walk.meet(pfix, xml_strlen(pfix)) : nullptr;
        if (tk) {
            tk->nsid = nsid;
        }
        return tk != nullptr;
    });
    return met && !walk.cur ? NO_ERR : ERR_INVALID_XPATH_EXPRESSION_SYNTAX;
}

}  // namespace

const xmlChar *val_xpath_token_prefix(const tk_token_t *tk) {
    return tk->typ == TK_TT_NCNAME_STAR ? tk->val : tk->prefix;
}

status_t val_xpath_to_json(const xmlChar *kept, const xpath_pcb_t *pcb, xmlChar **out) {
    QMX_RET_IF_MISSING(!kept || !pcb || !out, ERR_MISSING_PARAMETER);
    *out = nullptr;
    if (!pcb->tokens) {
        return ERR_INVALID_VALUE;
    }
    token_walk walk(pcb->tokens);
    std::string json;
    const xmlChar *copied = kept;
    const bool met = each_prefix(kept, [&](const xmlChar *pfix, uint32_t len) {
        const tk_token_t *tk = walk.meet(pfix, len);
        if (!tk) {
            return false;
        }
        const xmlChar *modname = tk->nsid ? xmlns_get_module(tk->nsid) : nullptr;
        json.append(to_char(copied), static_cast<size_t>(pfix - copied));
        json.append(modname ? to_char(modname) : std::string(to_char(pfix), len));
        copied = pfix + len;
        return true;
    });
    if (!met || walk.cur) {
        return ERR_INVALID_VALUE;
    }
    json += to_char(copied);
    return dup_out(json, out);
}

status_t val_xpath_from_json(const xmlChar *text, xpath_pcb_t **ret) {
    QMX_RET_IF_MISSING(!text || !ret, ERR_MISSING_PARAMETER);
    *ret = nullptr;
    std::string kept;
    const xmlChar *copied = text;
    const bool known = each_prefix(text, [&](const xmlChar *modname, uint32_t len) {
        const xmlns_id_t nsid = module_nsid(modname, len);
        if (!nsid) {
            return false;
        }
        kept.append(to_char(copied), static_cast<size_t>(modname - copied));
        kept += to_char(xmlns_get_ns_prefix(nsid));
        copied = modname + len;
        return true;
    });
    if (!known) {
        return ERR_UNDEFINED_PREFIX;
    }
    kept += to_char(copied);
    xpath_pcb_t *pcb = xpath_new_pcb(to_xml(kept.c_str()), nullptr);
    if (!pcb) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = NO_ERR;
    pcb->tokens = tk_tokenize_xpath_string(nullptr, pcb->expr, 1, 1, &res);
    if (!pcb->tokens || res != NO_ERR) {
        xpath_free_pcb(pcb);
        return res == NO_ERR || res == ERR_INT_MALLOC_FAILED ? ERR_INT_MALLOC_FAILED
                                                             : ERR_INVALID_XPATH_EXPRESSION_SYNTAX;
    }
    res = bind_module_names(text, pcb);
    if (res != NO_ERR) {
        xpath_free_pcb(pcb);
        return res;
    }
    *ret = pcb;
    return NO_ERR;
}
