/*
 * Builds the textual path of a value in dotted, XPath, command-line or URL style, and tends the
 * data around a value tree: index chains, error marks, namespace ids, data class, variable text
 * and XPath control blocks. The path writers share one recursive core: put_node climbs through
 * put_above first and writes names and keys on the way back down, into one out_t. The allocating
 * functions run that core twice, once to measure and once to write, so the tree must not change in
 * between. Keys are read from a list entry's index chain, which therefore has to be built before a
 * path can show them.
 */
#include "val_util.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_flag_access.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_mount.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "val.h"
#include "val_check.h"
#include "val_child.h"
#include "val_clone.h"
#include "val_print.h"
#include "val_query.h"
#include "var_lookup.h"
#include "xml_msg.h"
#include "xml_util.h"
#include "xpath.h"

namespace {

// Writes into a bounded buffer, or only counts when there is none; the count always grows,
// so a write past the end shows as a length that differs from the measured one.
struct out_t {
    // NULL means measure only; otherwise a block of the caller's, which is not freed here.
    xmlChar *buff;
    uint32_t cap;  // bytes available, the NUL included
    // Length the full text needs so far, without the NUL; it may grow past cap.
    uint32_t len = 0;

    // Keeps one byte for the NUL: with cap 4, writing abcd stores abc while len still becomes 4.
    // Once len reaches cap, terminate writes nothing, so the NUL set after the last stored
    // character stays in place.
    void put_char(xmlChar ch) {
        if (buff && len + 1 < cap) {
            buff[len] = ch;
        }
        ++len;
        terminate();
    }
    void put(std::string_view text) {
        for (char ch : text) {
            put_char(static_cast<xmlChar>(ch));
        }
    }
    void put(const xmlChar *text) { put(std::string_view(to_char(text))); }
    void terminate() {
        if (buff && len < cap) {
            buff[len] = 0;
        }
    }
    // Room for n characters and a NUL at the tail, or NULL when measuring or short.
    xmlChar *tail(uint32_t n) { return (buff && len + n < cap) ? buff + len : nullptr; }
};

// What one run of the writers shares while it recurses. stopval is the ancestor below which the
// path starts, or NULL for none; stop_at_root ends the climb at a root object. out is a reference
// so that every level of the recursion adds to the same count.
struct idctx_t {
    xml_msg_hdr_t *msg;
    qmx_idfmt_t format;
    const val_value_t *stopval;
    boolean stop_at_root;
    out_t &out;
};

bool show_passwords(const xml_msg_hdr_t *msg) {
    return msg && msg->show_passwords;
}

// Namespace id 0 gives no prefix, which put_qualified turns into a bare name. With a message
// header the prefix is asked of that header, otherwise of the global namespace registry.
const xmlChar *prefix_for(xml_msg_hdr_t *msg, xmlns_id_t nsid) {
    if (nsid == 0) {
        return nullptr;
    }
    return msg ? xml_msg_get_prefix_xpath(msg, nsid) : xmlns_get_ns_prefix(nsid);
}

void put_qualified(out_t &out, const xmlChar *qual, const xmlChar *name) {
    if (qual && *qual) {
        out.put(qual);
        out.put_char(':');
    }
    out.put(name);
}

// ---- key values

xmlChar format_quote(qmx_idfmt_t format) {
    return (format == QMX_IDFMT_XPATH1 || format == QMX_IDFMT_CLI_PATH) ? '\'' : '"';
}

bool has_space(std::string_view text) {
    return text.find_first_of(" \t\n\r") != std::string_view::npos;
}

// Whether a key is quoted without quote-all; 4 for a base type that cannot be a key.
status_t plain_needs_quotes(const val_value_t *key, qmx_idfmt_t format, std::string_view text, bool *quoted) {
    // put_key gets here only after ruling out quote_all and quote characters in the text, so just
    // the type, white space and the dotted format are left to decide.
    switch (key->btyp) {
        case QMX_BT_STRING:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
        case QMX_BT_SLIST:
            *quoted = format == QMX_IDFMT_DOT || has_space(text);
            return NO_ERR;
        case QMX_BT_ENUM:
            *quoted = has_space(text);
            return NO_ERR;
        case QMX_BT_BITS:
        case QMX_BT_EMPTY:
        case QMX_BT_BINARY:
        case QMX_BT_UNION:
            *quoted = true;
            return NO_ERR;
        case QMX_BT_BOOLEAN:
        case QMX_BT_IDREF:
            *quoted = false;
            return NO_ERR;
        default:
            // This range test relies on the numeric base types having enum values in one run from
            // INT8 to FLOAT64; a type added inside that run would go unquoted as well.
            if (key->btyp >= QMX_BT_INT8 && key->btyp <= QMX_BT_FLOAT64) {
                *quoted = false;
                return NO_ERR;
            }
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

// The quote for a key text: the format's, else the one the text lacks, else double quotes.
xmlChar choose_quote(std::string_view text, xmlChar preferred) {
    // For example, with a single quote preferred, the text it's gets double quotes, while a"b
    // keeps the single ones.
    const xmlChar other = preferred == '\'' ? '"' : '\'';
    if (text.find(static_cast<char>(preferred)) == std::string_view::npos) {
        return preferred;
    }
    if (text.find(static_cast<char>(other)) == std::string_view::npos) {
        return other;
    }
    // Both kinds occur in the text, so either delimiter would clash; double quotes are the ones
    // put_quoted_key can escape under quote_all.
    return '"';
}

void put_quoted_key(idctx_t &c, const val_value_t *entry, std::string_view text, bool quote_all) {
    const xmlChar q = choose_quote(text, format_quote(c.format));
    const bool both = text.find('\'') != std::string_view::npos && text.find('"') != std::string_view::npos;
    if (both && !quote_all) {
        // The command-line reader keeps backslashes, so such a key cannot be written so
        // that it reads back.
        log_warn("\nWarning: key value of '%s' holds both quote characters", to_char(entry->name));
    }
    c.out.put_char(q);
    for (char ch : text) {
        // Escaping applies only to double-quoted text under quote_all: a'b"c becomes "a'b\"c".
        // Backslashes are doubled too, so that a literal one cannot be taken for the start of an
        // escape.
        if (q == '"' && quote_all && (ch == '"' || ch == '\\')) {
            c.out.put_char('\\');
        }
        c.out.put_char(static_cast<xmlChar>(ch));
    }
    c.out.put_char(q);
}

// The plain printed text of a key, in a stack buffer when it fits.
class key_text_t {
public:
    // Measures first, then prints into small_, or into a heap block from 256 characters on; 255
    // characters still fit small_ with their NUL. The view handed out by text() points into
    // storage of this object, so it must not be used after the object is gone.
    status_t print(const val_value_t *key, bool show) {
        uint32_t n = 0;
        status_t res = val_sprintf_simval_xpath_ex(nullptr, key, false, 0, show, &n);
        if (res != NO_ERR) {
            return res;
        }
        xmlChar *dst = small_;
        if (n >= sizeof small_) {
            heap_ = static_cast<xmlChar *>(qmx_mem_alloc(n + 1));
            if (!heap_) {
                return ERR_INT_MALLOC_FAILED;
            }
            dst = heap_;
        }
        res = val_sprintf_simval_xpath_ex(dst, key, false, 0, show, &n);
        text_ = std::string_view(to_char(dst), n);
        return res;
    }
    ~key_text_t() { qmx_mem_free(heap_); }
    std::string_view text() const { return text_; }

private:
    xmlChar small_[256];
    xmlChar *heap_ = nullptr;
    std::string_view text_;
};

// Writes one comparison without its brackets, such as ex:name='eth0' for a list key or .='eth0'
// for a leaf-list value; put_index adds the brackets around it.
status_t put_xpath_key(idctx_t &c, const val_value_t *key, bool is_leaflist) {
    if (is_leaflist) {
        c.out.put_char('.');
    } else {
        put_qualified(c.out, prefix_for(c.msg, val_get_nsid(key)), key->name);
    }
    c.out.put_char('=');
    // The printer gives a complete literal, delimiters included.
    const xmlChar q = c.format == QMX_IDFMT_XPATH1 ? '\'' : '"';
    uint32_t n = 0;
    status_t res = val_sprintf_simval_xpath_ex(nullptr, key, false, q, show_passwords(c.msg), &n);
    if (res == NO_ERR) {
        // A literal that does not fit is left out as a whole, yet its length is still added.
        // Measuring and writing thus reach the same total, and a short buffer shows as a length at
        // or past its size.
        if (xmlChar *dst = c.out.tail(n)) {
            res = val_sprintf_simval_xpath_ex(dst, key, false, q, show_passwords(c.msg), &n);
        }
        c.out.len += n;
        c.out.terminate();
    }
    return res;
}

status_t put_url_key(idctx_t &c, const val_value_t *key) {
    // A key of type empty adds no characters, but the separators from put_index still mark its
    // place: with a second key 2, RESTCONF gives =,2.
    if (key->btyp == QMX_BT_EMPTY) {
        return NO_ERR;
    }
    uint32_t n = 0;
    status_t res = val_sprintf_simval_xpath(nullptr, key, true, 0, &n);
    if (res == NO_ERR) {
        if (xmlChar *dst = c.out.tail(n)) {
            res = val_sprintf_simval_xpath(dst, key, true, 0, &n);
        }
        c.out.len += n;
        c.out.terminate();
    }
    return res;
}

status_t put_key(idctx_t &c, const val_value_t *entry, const val_value_t *key, bool quote_all,
                 bool is_leaflist) {
    // The URL and XPath formats have writers of their own; the code after the switch serves the
    // dotted and the two command-line formats.
    switch (c.format) {
        case QMX_IDFMT_YANGAPI:
        case QMX_IDFMT_RESTCONF:
            return put_url_key(c, key);
        case QMX_IDFMT_XPATH1:
        case QMX_IDFMT_XPATH2:
            return put_xpath_key(c, key, is_leaflist);
        default:
            break;
    }
    // A pair of quotes stands for the empty key, so that its position stays visible between the
    // separators.
    if (key->btyp == QMX_BT_EMPTY) {
        c.out.put_char(format_quote(c.format));
        c.out.put_char(format_quote(c.format));
        return NO_ERR;
    }
    key_text_t kt;
    status_t res = kt.print(key, show_passwords(c.msg));
    if (res != NO_ERR) {
        return res;
    }
    const std::string_view text = kt.text();
    // A quote character in the text forces quoting whatever the type is, since a bare one could be
    // read as a delimiter. The type is consulted only when neither condition holds.
    bool quoted = quote_all || text.find_first_of("'\"") != std::string_view::npos;
    if (!quoted) {
        res = plain_needs_quotes(key, c.format, text, &quoted);
        if (res != NO_ERR) {
            return res;
        }
    }
    if (quoted) {
        put_quoted_key(c, entry, text, quote_all);
    } else {
        c.out.put(text);
    }
    return NO_ERR;
}

// Together with index_between this shapes the key list. Keys 1 and 2 give [1,2] in the dotted
// format, =1,2 for RESTCONF, /1/2 for YANGAPI, and a space before each key on the command line.
std::string_view index_open(qmx_idfmt_t format) {
    switch (format) {
        case QMX_IDFMT_CLI_PATH:
        case QMX_IDFMT_CLI:
            return " ";
        case QMX_IDFMT_YANGAPI:
            return "/";
        case QMX_IDFMT_RESTCONF:
            return "=";
        default:
            return "[";
    }
}

std::string_view index_between(qmx_idfmt_t format) {
    switch (format) {
        case QMX_IDFMT_DOT:
        case QMX_IDFMT_RESTCONF:
            return ",";
        // Ends one predicate and starts the next, as in [a='1'][b='2']; the last bracket comes
        // from put_index.
        case QMX_IDFMT_XPATH1:
        case QMX_IDFMT_XPATH2:
            return "][";
        case QMX_IDFMT_CLI_PATH:
        case QMX_IDFMT_CLI:
            return " ";
        case QMX_IDFMT_YANGAPI:
            return "/";
        default:
            QMX_INTERNAL_ERROR();
            return "";
    }
}

// Writes the keys of a list entry in the order of its index chain, or, for a leaf-list without a
// chain, the value itself as the only key. An entry that is neither fails with
// ERR_OPERATION_FAILED, and so does the whole path being written.
status_t put_index(idctx_t &c, const val_value_t *entry, bool quote_all) {
    const bool has_chain = val_index_chain(entry) && !dlq_isEmpty(val_index_chain(entry));
    const bool leaflist = entry->obj && obj_is_leaf_list(entry->obj);
    if (!has_chain && !leaflist) {
        return ERR_OPERATION_FAILED;
    }
    c.out.put(index_open(c.format));
    status_t res = NO_ERR;
    if (!has_chain) {
        res = put_key(c, entry, entry, quote_all, true);
    } else {
        for (auto *ix = dlq_firstRec<val_index_t>(val_index_chain(entry)); ix && res == NO_ERR;
             ix = dlq_nextRec(ix)) {
            if (ix != dlq_firstRec<val_index_t>(val_index_chain(entry))) {
                c.out.put(index_between(c.format));
            }
            res = put_key(c, entry, ix->val, quote_all, false);
        }
    }
    // Closes the bracket opened by index_open. The test needs the bracketed formats to lie
    // together in the enum, from DOT to XPATH2. After an error the text stays unfinished.
    if (res == NO_ERR && c.format >= QMX_IDFMT_DOT && c.format <= QMX_IDFMT_XPATH2) {
        c.out.put_char(']');
    }
    return res;
}

// ---- nodes

struct node_name_t {
    const xmlChar *name;
    xmlns_id_t nsid;
    const xmlChar *modname;
    bool rpcio;
};

// An RPC input or output node takes the name, namespace and module of the RPC above it, so the
// path shows the RPC and not the input or output level. Other nodes use their own name, then that
// of their object, then "none". A missing or empty name is an internal error.
status_t node_name(const val_value_t *v, node_name_t *nn) {
    nn->rpcio = v->obj && obj_is_rpcio(v->obj);
    if (nn->rpcio) {
        obj_template_t *rpc = obj_get_parent(v->obj);
        nn->name = rpc ? obj_get_name(rpc) : nullptr;
        nn->nsid = rpc ? obj_get_nsid(rpc) : 0;
        nn->modname = rpc ? obj_get_mod_name(rpc) : nullptr;
    } else {
        nn->name = v->name ? v->name : (v->obj ? obj_get_name(v->obj) : to_xml("none"));
        nn->nsid = val_get_nsid(v);
        nn->modname = val_get_mod_name(v);
    }
    if (!nn->name || !*nn->name) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    return NO_ERR;
}

// Puts the rpc element ahead of the RPC name when put_node has written nothing above it, giving a
// path such as /nc:rpc/ex:reset where nc is the prefix of the NETCONF namespace.
status_t put_rpc_wrapper(idctx_t &c) {
    if (c.format == QMX_IDFMT_CLI) {
        c.out.put("rpc ");
        return NO_ERR;
    }
    const xmlChar *pfix = prefix_for(c.msg, xmlns_nc_id());
    if (!pfix) {
        // With a message header a missing prefix is reported as lack of memory; without one it
        // means the registry has no prefix for the base namespace, which is an internal error.
        if (c.msg) {
            return ERR_INT_MALLOC_FAILED;
        }
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    put_qualified(c.out, pfix, to_xml("rpc"));
    c.out.put_char(c.format == QMX_IDFMT_DOT ? '.' : '/');
    return NO_ERR;
}

// RESTCONF names carry the module at the top of the path and wherever the namespace differs from
// the parent's, as in /m:a/b/n:c, where b shares the module of a and c does not.
bool restconf_qualifies(const val_value_t *v, xmlns_id_t nsid) {
    const val_value_t *p = v->parent;
    return !p || !p->obj || obj_is_root(p->obj) || val_get_nsid(p) != nsid;
}

void put_name(idctx_t &c, const val_value_t *v, const node_name_t &nn) {
    switch (c.format) {
        case QMX_IDFMT_CLI:
            c.out.put(nn.name);
            break;
        case QMX_IDFMT_YANGAPI:
            put_qualified(c.out, (v->obj && obj_is_dup_local(v->obj)) ? nn.modname : nullptr, nn.name);
            break;
        case QMX_IDFMT_RESTCONF:
            put_qualified(c.out, restconf_qualifies(v, nn.nsid) ? nn.modname : nullptr, nn.name);
            break;
        default:
            put_qualified(c.out, prefix_for(c.msg, nn.nsid), nn.name);
            break;
    }
}

// 1-based position among same-named siblings; 0 when the value is alone.
uint32_t sibling_position(const val_value_t *v) {
    if (!v->parent || !v->hdr) {
        return 0;
    }
    // The whole queue is walked even after v is found, because the position is wanted only if
    // there is a second value: the first of two gives 1, the first of one gives 0 and so no
    // predicate.
    uint32_t pos = 0;
    uint32_t count = 0;
    for (auto *s = dlq_firstRec<val_value_t>(&v->hdr->valueQ); s; s = dlq_nextRec(s)) {
        ++count;
        if (s == v) {
            pos = count;
        }
    }
    return count >= 2 ? pos : 0;
}

status_t put_node(idctx_t &c, const val_value_t *v);

// Writes what lies above v; *skip_name set for a root object that writes no name.
status_t put_above(idctx_t &c, const val_value_t *v, bool *skip_name) {
    // The climb ends just below stopval, so its child becomes the first name in the path.
    if (c.stopval && v->parent == c.stopval) {
        return NO_ERR;
    }
    const val_value_t *p = v->parent;
    if (c.stop_at_root) {
        // With stop_at_root, a root adds at most its slash: its name is left out and nothing above
        // it is visited.
        if (v->obj && obj_is_root(v->obj)) {
            *skip_name = true;
            return NO_ERR;
        }
        // A parent that is a root is not visited either. It would write a slash of its own, and
        // the top-level node below it would then start with two.
        return (p && p->obj && !obj_is_root(p->obj)) ? put_node(c, p) : NO_ERR;
    }
    return (p && p->obj) ? put_node(c, p) : NO_ERR;
}

// Recurses once per ancestor before writing anything, so the text comes out from the top down.
// Reaching stopval or a root without a parent adds nothing and is no error.
status_t put_node(idctx_t &c, const val_value_t *v) {
    if (v == c.stopval) {
        return NO_ERR;
    }
    if (!v->parent && v->obj && obj_is_root(v->obj)) {
        return NO_ERR;
    }
    const uint32_t start = c.out.len;
    bool skip_name = false;
    status_t res = put_above(c, v, &skip_name);
    if (res != NO_ERR) {
        return res;
    }
    // True when no ancestor wrote anything. The dotted and command-line forms then need no
    // separator, and an RPC node needs its rpc wrapper; the other formats start with a slash in
    // any case.
    const bool first = c.out.len == start;
    node_name_t nn{};
    if (!skip_name && (res = node_name(v, &nn)) != NO_ERR) {
        return res;
    }
    if (c.format == QMX_IDFMT_DOT || c.format == QMX_IDFMT_CLI) {
        if (!first) {
            c.out.put_char(c.format == QMX_IDFMT_DOT ? '.' : ' ');
        }
    } else {
        c.out.put_char('/');
    }
    if (skip_name) {
        return NO_ERR;
    }
    if (first && nn.rpcio && (res = put_rpc_wrapper(c)) != NO_ERR) {
        return res;
    }
    put_name(c, v, nn);
    // Keys take precedence over position. A list entry whose index chain is empty falls through
    // and is told apart by a position such as [2], if it has siblings of the same name.
    if ((v->obj && obj_is_leaf_list(v->obj)) || (val_index_chain(v) && !dlq_isEmpty(val_index_chain(v)))) {
        return put_index(c, v, false);
    }
    if (const uint32_t pos = sibling_position(v)) {
        char num[48];
        std::snprintf(num, sizeof num, "[%u]", pos);
        c.out.put(num);
    }
    return NO_ERR;
}

// Runs one writer over buff (or only measures when buff is NULL) and reports the full length.
template <typename Put>
status_t write_id_string(xml_msg_hdr_t *msg, qmx_idfmt_t format, const val_value_t *stopval,
                         boolean stop_at_root, xmlChar *buff, uint32_t buffsize, uint32_t *len, Put put) {
    // Relies on DOT being the lowest and RESTCONF the highest value of the format enum.
    if (format < QMX_IDFMT_DOT || format > QMX_IDFMT_RESTCONF) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    // Without a buffer the capacity is 0 whatever buffsize says. With one, the early terminate
    // leaves an empty string in it even if the writer fails before its first character.
    out_t out{buff, buff ? buffsize : 0};
    out.terminate();
    idctx_t c{msg, format, stopval, stop_at_root, out};
    // The length is handed back on failure too, but then it covers only what was counted before
    // the error.
    const status_t res = put(c);
    *len = out.len;
    return res;
}

}  // namespace

// With buff NULL only the length is found. Otherwise buffsize includes the NUL, and a text that
// does not fit is cut without an error, so the caller has to compare *len with buffsize.
status_t get_instance_string(xml_msg_hdr_t *msg, qmx_idfmt_t format, const val_value_t *val,
                             const val_value_t *stopval, boolean stop_at_root, xmlChar *buff,
                             uint32_t buffsize, uint32_t *len) {
    QMX_RET_IF_MISSING(!val || !len, ERR_INT_NULL_PTR);
    return write_id_string(msg, format, stopval, stop_at_root, buff, buffsize, len,
                           [val](idctx_t &c) { return put_node(c, val); });
}

status_t val_get_index_string(xml_msg_hdr_t *msg, qmx_idfmt_t format, boolean quote_all,
                              const val_value_t *val, xmlChar *buff, uint32_t buffsize, uint32_t *len) {
    QMX_RET_IF_MISSING(!val || !len, ERR_INT_NULL_PTR);
    // put_index writes only the keys of this entry, with no names above it, so the stop value and
    // root flag passed here are not read.
    return write_id_string(msg, format, nullptr, true, buff, buffsize, len,
                           [val, quote_all](idctx_t &c) { return put_index(c, val, quote_all); });
}

// On success *buff is a new string that the caller owns; on any failure after the pointer test it
// is NULL.
status_t val_gen_instance_id_ex2(xml_msg_hdr_t *msg, const val_value_t *val, const val_value_t *stopval,
                                 qmx_idfmt_t format, boolean stop_at_root, xmlChar **buff) {
    QMX_RET_IF_MISSING(!val || !buff, ERR_INT_NULL_PTR);
    *buff = nullptr;
    uint32_t len = 0;
    status_t res = get_instance_string(msg, format, val, stopval, stop_at_root, nullptr, 0, &len);
    if (res != NO_ERR) {
        return res;
    }
    // Nothing was written, because val is stopval or a root. A root can still be named as "/",
    // while any other value has no path of its own.
    if (len == 0) {
        if (val->obj && obj_is_root(val->obj)) {
            *buff = xml_strdup(to_xml("/"));
            return *buff ? NO_ERR : ERR_INT_MALLOC_FAILED;
        }
        return WARN_NO_INSTANCE_FOUND;
    }
    auto *str = static_cast<xmlChar *>(qmx_mem_zalloc(len + 1));
    if (!str) {
        return ERR_INT_MALLOC_FAILED;
    }
    uint32_t written = 0;
    res = get_instance_string(msg, format, val, stopval, stop_at_root, str, len + 1, &written);
    // A second length that differs from the first means the tree printed differently or the text
    // was cut, so the string is dropped rather than returned.
    if (res == NO_ERR && written != len) {
        QMX_INTERNAL_ERROR();
        res = ERR_INT_INVALID_VALUE;
    }
    if (res != NO_ERR) {
        qmx_mem_free(str);
        return res;
    }
    *buff = str;
    return NO_ERR;
}

status_t val_gen_instance_id_upto(xml_msg_hdr_t *msg, const val_value_t *val, const val_value_t *stopval,
                                  qmx_idfmt_t format, boolean stop_at_root, xmlChar **buff) {
    // Answers NULL pointers with ERR_MISSING_PARAMETER, where val_gen_instance_id_ex2 returns
    // ERR_INT_NULL_PTR.
    if (!val || !buff) {
        return ERR_MISSING_PARAMETER;
    }
    return val_gen_instance_id_ex2(msg, val, stopval, format, stop_at_root, buff);
}

status_t val_gen_instance_id_ex(xml_msg_hdr_t *msg, const val_value_t *val, qmx_idfmt_t format,
                                boolean stop_at_root, xmlChar **buff) {
    return val_gen_instance_id_ex2(msg, val, nullptr, format, stop_at_root, buff);
}

status_t val_gen_instance_id(xml_msg_hdr_t *msg, const val_value_t *val, qmx_idfmt_t format, xmlChar **buff) {
    return val_gen_instance_id_ex2(msg, val, nullptr, format, true, buff);
}

// Gives the path of a leaf under val that need not exist as a value, such as a missing one: the
// path of val with the leaf's name added as text. That last step is written as /prefix:name
// whatever the format is.
status_t val_gen_split_instance_id(xml_msg_hdr_t *msg, const val_value_t *val, qmx_idfmt_t format,
                                   xmlns_id_t leaf_nsid, const xmlChar *leafname, boolean stop_at_root,
                                   xmlChar **buff) {
    if (!leafname || !val || !buff) {
        return ERR_MISSING_PARAMETER;
    }
    *buff = nullptr;
    // inv takes the place of the prefix when the namespace id is 0 or has no registered prefix.
    const xmlChar *pfix = leaf_nsid ? xmlns_get_ns_prefix(leaf_nsid) : to_xml("inv");
    pfix = pfix ? pfix : to_xml("inv");
    const size_t pfixlen = std::strlen(to_char(pfix));
    const size_t namelen = std::strlen(to_char(leafname));
    uint32_t len = 0;
    // For a root with stop_at_root the length stays 0, which is no error here: the result is then
    // just the leaf step, such as /x:leaf.
    if (!(stop_at_root && val->obj && obj_is_root(val->obj))) {
        const status_t res = get_instance_string(msg, format, val, nullptr, stop_at_root, nullptr, 0, &len);
        if (res != NO_ERR) {
            return res;
        }
        if (len == 0) {
            return WARN_NO_INSTANCE_FOUND;
        }
    }
    // The 3 extra bytes are the slash, the colon and the NUL. For /a:b with prefix x and name leaf
    // that is 4 + 1 + 4 + 3 = 12, which holds the 11 characters of /a:b/x:leaf.
    const size_t total = len + pfixlen + namelen + 3;
    auto *str = static_cast<xmlChar *>(qmx_mem_zalloc(total));
    if (!str) {
        return ERR_INT_MALLOC_FAILED;
    }
    uint32_t written = 0;
    if (len) {
        const status_t res =
            get_instance_string(msg, format, val, nullptr, stop_at_root, str, len + 1, &written);
        if (res != NO_ERR || written != len) {
            qmx_mem_free(str);
            return res != NO_ERR ? res : ERR_INT_INVALID_VALUE;
        }
    }
    std::snprintf(to_char(str) + len, total - len, "/%s:%s", to_char(pfix), to_char(leafname));
    *buff = str;
    return NO_ERR;
}

// Adds a key leaf to the index chain of its list entry, which must already be its parent. The
// chain is kept in the order of the key numbers, not in the order in which the leaves arrived.
status_t new_index(val_value_t *keyval) {
    QMX_RET_QUIET_IF_MISSING(!keyval, ERR_MISSING_PARAMETER);
    val_value_t *parent = keyval->parent;
    if (!parent) {
        return ERR_OPERATION_FAILED;
    }
    val_index_t *ix = val_new_index_entry(parent, keyval);
    if (!ix) {
        return ERR_INT_MALLOC_FAILED;
    }
    const uint16_t num = keyval->obj ? obj_get_key_num(keyval->obj) : 0;
    // Inserts ahead of the first key with a higher number: with 1 and 3 in the chain, key 2 lands
    // between them. Equal numbers keep their order of arrival, and a leaf without an object counts
    // as number 0.
    for (auto *cur = dlq_firstRec<val_index_t>(val_index_chain(parent)); cur; cur = dlq_nextRec(cur)) {
        if (cur->val->obj && obj_get_key_num(cur->val->obj) > num) {
            dlq_insertAhead(&ix->qhdr, &cur->qhdr);
            return NO_ERR;
        }
    }
    dlq_enque(&ix->qhdr, val_index_chain(parent));
    return NO_ERR;
}

status_t val_gen_index_comp(const obj_key_t *key, val_value_t *val) {
    if (!key || !val || !key->keyobj) {
        return ERR_MISSING_PARAMETER;
    }
    if (val->btyp != QMX_BT_LIST) {
        return ERR_OPERATION_FAILED;
    }
    const xmlns_id_t nsid = obj_get_nsid(key->keyobj);
    const xmlChar *name = obj_get_name(key->keyobj);
    // Both namespace and name must match, since another module may add a child of the same name.
    // The first match is indexed, and none at all means that the entry lacks this key.
    for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
        if (val_get_nsid(ch) == nsid && ch->name && xml_strcmp(ch->name, name) == 0) {
            return new_index(ch);
        }
    }
    return ERR_MISSING_INDEX_COMPONENT;
}

// Does not look at what the chain already holds, so it should be empty on entry;
// val_build_index_chains tests that before calling. A list without keys succeeds with nothing
// added. On an error, the keys indexed so far stay in the chain.
status_t val_gen_index_chain(const obj_template_t *obj, val_value_t *val) {
    QMX_RET_QUIET_IF_MISSING(!obj || !val, ERR_MISSING_PARAMETER);
    auto *list = const_cast<obj_template_t *>(obj);
    if (!obj_is_list(list)) {
        return ERR_OPERATION_FAILED;
    }
    for (obj_key_t *key = obj_first_key(list); key; key = obj_next_key(key)) {
        if (const status_t res = val_gen_index_comp(key, val); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// Collects copies of the keys of val and its ancestors, innermost list first: for an entry with
// keys y and z inside one with key x, the queue receives y, z, x. The copies belong to the caller,
// including those already queued when a later clone fails.
status_t val_gen_keyclones(const val_value_t *val, dlq_hdr_t *keyQ) {
    QMX_RET_QUIET_IF_MISSING(!val || !keyQ, ERR_MISSING_PARAMETER);
    for (const val_value_t *cur = val; cur && cur->obj && !obj_is_root(cur->obj); cur = cur->parent) {
        if (obj_is_list(cur->obj)) {
            for (val_index_t *ix = val_get_first_index(cur); ix; ix = val_get_next_index(ix)) {
                val_value_t *copy = val_clone(ix->val);
                if (!copy) {
                    return ERR_INT_MALLOC_FAILED;
                }
                dlq_enque(&copy->qhdr, keyQ);
            }
        }
        // The mount point's own keys are still taken, but nothing above it.
        if (obj_is_mountpoint(cur->obj)) {
            break;
        }
    }
    return NO_ERR;
}

namespace {

// Removes each child whose res is not NO_ERR, together with its subtree, and looks further down
// only in children without an error of their own.
void purge_children(val_value_t *val) {
    val_value_t *ch = val_get_first_child(val);
    while (ch) {
        // Fetched before the child may be freed, since its links are gone afterwards.
        val_value_t *next = val_get_next_child(ch);
        if (ch->res != NO_ERR) {
            log_debug("\nDeleting error node '%s:%s' (%s)", to_char(val_get_mod_name(ch)), to_char(ch->name),
                      status_text(ch->res));
            // The parent's index chain points at its key leaves, so a key has to leave the chain
            // before it is freed.
            if (ch->flags & VAL_FL_KEY) {
                val_remove_key(ch);
            }
            val_remove_child(ch);
            val_free_value(ch);
        } else if (val_btype_is_complex(ch->btyp)) {
            purge_children(ch);
        }
        ch = next;
    }
}

}  // namespace

// The root itself is kept whatever its res says; the mark is just cleared.
void val_purge_errors_from_root(val_value_t *root) {
    QMX_VOID_IF_MISSING(!root);
    purge_children(root);
    root->res = NO_ERR;
}

// Walks the tree depth first and stops at the first error, leaving the chains built so far. val
// must not be NULL, which val_build_index_chains_top tests, and each complex node on the way needs
// an object.
status_t val_build_index_chains(val_value_t *val) {
    if (!val->obj) {
        return ERR_MISSING_PARAMETER;
    }
    if (!val_btype_is_complex(val->btyp)) {
        return NO_ERR;
    }
    // A chain that already has entries is kept, so a repeated call does not index the same keys
    // twice.
    if (val->btyp == QMX_BT_LIST && (!val_index_chain(val) || dlq_isEmpty(val_index_chain(val)))) {
        if (const status_t res = val_gen_index_chain(val->obj, val); res != NO_ERR) {
            return res;
        }
    }
    for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
        if (val_btype_is_complex(ch->btyp)) {
            if (const status_t res = val_build_index_chains(ch); res != NO_ERR) {
                return res;
            }
        }
    }
    return NO_ERR;
}

status_t val_build_index_chains_top(val_value_t *val) {
    if (!val || !val->obj || (val->btyp != QMX_BT_CONTAINER && val->btyp != QMX_BT_LIST)) {
        return ERR_INVALID_VALUE;
    }
    return val_build_index_chains(val);
}

// Turns a value's variable expression into text that the caller then owns. INFO_OPERATION_SKIPPED
// means that there is nothing to replace: templates are off, there is no expression or lookup
// callback, the value is flagged, or the variable holds a complex value.
status_t val_resolve_varexpr(val_value_t *val, xmlChar **out) {
    QMX_RET_IF_MISSING(!val || !out, ERR_INT_NULL_PTR);
    *out = nullptr;
    const xmlChar *expr = val_extra(val) ? val_extra(val)->varexpr : nullptr;
    const var_lookup_cbfn_t lookup = var_get_lookup_callback();
    if (!qmx_get_use_data_templates() || !expr || (val->flags & VAL_FL_NO_VAREXPR) || !lookup) {
        return INFO_OPERATION_SKIPPED;
    }
    const uint32_t len = xml_strlen(expr);
    if (len == 0) {
        return ERR_OPERATION_FAILED;
    }
    // The first character of the expression is not part of the name: for $abc the callback gets
    // abc with length 3. An empty expression was refused above, so the subtraction cannot wrap.
    const val_value_t *found = lookup(var_get_lookup_cookie(), expr + 1, len - 1);
    if (!found) {
        return ERR_VARIABLE_NOT_FOUND;
    }
    if (val_btype_is_complex(found->btyp)) {
        return INFO_OPERATION_SKIPPED;
    }
    *out = val_make_sprintf_string_ex(found, true);
    return *out ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

// ---------------------------------------------------------------- namespace fixup

namespace {

void fixup_node(val_value_t *node, obj_template_t *parent_obj, xmlns_id_t nsid, bool *stop);

// stop is shared by the whole walk below one root, so a failed lookup deep in the tree also ends
// the loops of the levels above.
void fixup_children(val_value_t *val, obj_template_t *parent_obj, xmlns_id_t nsid, bool *stop) {
    for (val_value_t *ch = val_get_first_child(val); ch && !*stop; ch = val_get_next_child(ch)) {
        fixup_node(ch, parent_obj, nsid, stop);
    }
}

// The object a parsed node of that name stands for: a top-level object of any module
// under a root, else a child of the parent object.
obj_template_t *lookup_object(const val_value_t *node, obj_template_t *parent_obj, bool *stop) {
    // Only this search can set stop, and only when it reports an error and finds nothing. A plain
    // miss leaves the node as it is and lets its siblings go on.
    if (obj_is_root(parent_obj)) {
        status_t res = NO_ERR;
        obj_template_t *found =
            qmx_match_any_object_ex(nullptr, node->name, false, QMX_MATCH_EXACT, false, &res);
        *stop = res != NO_ERR && !found;
        return found;
    }
    return obj_first_child(parent_obj) ? obj_find_child(parent_obj, nullptr, node->name) : nullptr;
}

void fixup_node(val_value_t *node, obj_template_t *parent_obj, xmlns_id_t nsid, bool *stop) {
    // A node already in some other namespace keeps it, but its children are still visited, now
    // matched against the node's own object. Nodes with no namespace, or with the given one, are
    // looked up by name below.
    if (node->nsid != 0 && node->nsid != nsid) {
        if (node->obj && val_btype_is_complex(node->btyp)) {
            fixup_children(node, node->obj, nsid, stop);
        }
        return;
    }
    obj_template_t *obj = parent_obj ? lookup_object(node, parent_obj, stop) : nullptr;
    // Without an object the names below cannot be resolved either, so the whole subtree is left
    // unchanged.
    if (!obj) {
        return;
    }
    // Only the namespace id is changed, not node->obj. The object found is passed down, so the
    // children are matched against it even if the node has no object of its own.
    node->nsid = obj_get_nsid(obj);
    if (val_btype_is_complex(node->btyp)) {
        fixup_children(node, obj, nsid, stop);
    }
}

}  // namespace

// Looks for root objects in the tree and fixes the namespaces below each one, with nsid as the id
// that may be replaced. Virtual and simple values are passed over.
void val_fixup_config_subtree(val_value_t *val, xmlns_id_t nsid) {
    QMX_VOID_IF_MISSING(!val);
    if (val_is_virtual(val) || !val_btype_is_complex(val->btyp)) {
        return;
    }
    // Each root gets a stop flag of its own, so a failed lookup under one does not keep the others
    // from being fixed.
    bool stop = false;
    if (val->obj && obj_is_root(val->obj)) {
        log_debug2("\nStart fixup of root node '%s'", to_char(val->name));
        fixup_children(val, val->obj, nsid, &stop);
        return;
    }
    for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
        val_fixup_config_subtree(ch, nsid);
    }
}

// Marks the value and all its descendants as configuration, overwriting whatever class they had.
void val_set_config_subtree(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    val->dataclass = QMX_DC_CONFIG;
    if (val_btype_is_complex(val->btyp)) {
        for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
            val_set_config_subtree(ch);
        }
    }
}

void val_util_noop(val_value_t *) {}

// ---------------------------------------------------------------- XPath control block

xpath_pcb_t *val_get_xpathpcb(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    // Reading does not create the extra record; a value without one simply has no control block.
    return val_extra(val) ? val_extra(val)->xpathpcb : nullptr;
}

const xpath_pcb_t *val_get_const_xpathpcb(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    return val_extra(val) ? val_extra(val)->xpathpcb : nullptr;
}

// Takes over pcb: the value holds it from then on and a later call frees it. If the extra record
// cannot be made, pcb still belongs to the caller.
status_t val_set_xpathpcb(val_value_t *val, xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    val_extra_t *extra = val_get_or_make_extra(val);
    if (!extra) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Setting the same block again must not free it, or the value would keep a pointer to freed
    // memory.
    if (extra->xpathpcb != pcb) {
        xpath_free_pcb(extra->xpathpcb);
    }
    extra->xpathpcb = pcb;
    return NO_ERR;
}

// Leaves pcb with the caller and gives the value a clone of its own.
status_t val_set_xpathpcb_copy(val_value_t *val, const xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!val || !pcb, ERR_MISSING_PARAMETER);
    xpath_pcb_t *copy = xpath_clone_pcb(pcb);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    const status_t res = val_set_xpathpcb(val, copy);
    // The value did not take the clone, so it has to be freed here.
    if (res != NO_ERR) {
        xpath_free_pcb(copy);
    }
    return res;
}
