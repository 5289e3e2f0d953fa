#include "val_instid.h"

#include <string>

#include "dlq.h"
#include "tk.h"
#include "tk_diag.h"
#include "xml_rd.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

// The namespace a name's prefix stands for in the form; 0 when it stands for none.
xmlns_id_t prefix_nsid(const tk_token_t *tk, val_instid_form_t form, xmlTextReaderPtr reader) {
    const uint32_t len = tk_prefixlen(tk);
    if (form == VAL_INSTID_XML && reader) {
        xmlns_id_t nsid = 0;
        return xml_get_namespace_id(reader, tk->prefix, len, false, &nsid) == NO_ERR ? nsid : 0;
    }
    if (form == VAL_INSTID_JSON) {
        return xmlns_find_ns_by_module_len(tk->prefix, len);
    }
    const xmlns_id_t nsid = xmlns_find_ns_by_prefix(tk->prefix);
    return nsid || form == VAL_INSTID_XML ? nsid : xmlns_find_ns_by_module_len(tk->prefix, len);
}

// A literal in the quotes that can hold it; false when it holds both kinds.
bool put_literal(std::string &out, const xmlChar *val) {
    const std::string text = val ? to_char(val) : "";
    const bool has_single = text.find('\'') != std::string::npos;
    if (has_single && text.find('"') != std::string::npos) {
        return false;
    }
    const char quote = has_single ? '"' : '\'';
    out += quote;
    out += text;
    out += quote;
    return true;
}

// Reads one form and writes another. Names of a step carry their namespace on to the
// predicates and to the next step, where an unprefixed name stays in it.
struct Converter {
    val_instid_form_t from;
    xmlTextReaderPtr reader;
    bool to_json;
    std::string out;
    xmlns_id_t step_nsid = 0;  // the namespace of the last step
    xmlns_id_t prev_nsid = 0;  // the namespace written last in the JSON form, for steps
    bool in_pred = false;

    status_t name(const tk_token_t *tk) {
        xmlns_id_t nsid = 0;
        if (tk->typ == TK_TT_MSTRING) {
            nsid = prefix_nsid(tk, from, reader);
            if (!nsid) {
                return ERR_UNDEFINED_PREFIX;
            }
            if (from == VAL_INSTID_JSON && nsid == step_nsid) {
                return ERR_INVALID_VALUE;  // RFC 7951 names a module only where it changes
            }
        } else if (from == VAL_INSTID_XML || !step_nsid) {
            // XML binds no default namespace to a value's names, and JSON and plain texts
            // name the module of their first step
            return ERR_INVALID_VALUE;
        } else {
            nsid = step_nsid;
        }
        const bool qualify = !to_json || (in_pred ? nsid != step_nsid : nsid != prev_nsid);
        if (qualify) {
            const xmlChar *pfix = to_json ? xmlns_get_module(nsid) : xmlns_get_ns_prefix(nsid);
            if (!pfix) {
                return ERR_UNDEFINED_PREFIX;
            }
            out += to_char(pfix);
            out += ':';
        }
        out += to_char(tk->val);
        if (!in_pred) {
            step_nsid = nsid;
            prev_nsid = nsid;
        }
        return NO_ERR;
    }

    status_t token(const tk_token_t *tk) {
        switch (tk->typ) {
            case TK_TT_FSLASH:
                out += '/';
                return NO_ERR;
            case TK_TT_LBRACK:
                in_pred = true;
                out += '[';
                return NO_ERR;
            case TK_TT_RBRACK:
                in_pred = false;
                out += ']';
                return NO_ERR;
            case TK_TT_EQUAL:
                out += '=';
                return NO_ERR;
            case TK_TT_PERIOD:
                out += '.';
                return NO_ERR;
            case TK_TT_DNUM:
                out += to_char(tk->val);
                return NO_ERR;
            case TK_TT_QSTRING:
            case TK_TT_SQSTRING:
                return put_literal(out, tk->val) ? NO_ERR : ERR_INVALID_VALUE;
            case TK_TT_TSTRING:
            case TK_TT_MSTRING:
                return name(tk);
            default:
                return ERR_INVALID_VALUE;
        }
    }
};

status_t convert(const xmlChar *text, val_instid_form_t from, xmlTextReaderPtr reader, bool to_json,
                 xmlChar **out) {
    QMX_RET_IF_MISSING(!text || !out, ERR_MISSING_PARAMETER);
    *out = nullptr;
    status_t res = NO_ERR;
    tk_chain_t *tkc = tk_tokenize_xpath_string(nullptr, text, 0, 0, &res);
    if (!tkc || res != NO_ERR) {
        tk_free_chain(tkc);
        return res == ERR_INT_MALLOC_FAILED ? res : ERR_INVALID_VALUE;
    }
    Converter conv{from, reader, to_json, {}};
    for (auto *tk = dlq_firstRec<tk_token_t>(&tkc->tkQ); tk && res == NO_ERR; tk = dlq_nextRec(tk)) {
        res = conv.token(tk);
    }
    tk_free_chain(tkc);
    if (res != NO_ERR) {
        return res;
    }
    *out = xml_strdup(to_xml(conv.out.c_str()));
    return *out ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

}  // namespace

status_t val_instid_to_kept(const xmlChar *text, val_instid_form_t form, xmlTextReaderPtr reader,
                            xmlChar **out) {
    return convert(text, form, reader, false, out);
}

status_t val_instid_to_json(const xmlChar *kept, xmlChar **out) {
    return convert(kept, VAL_INSTID_XML, nullptr, true, out);
}
