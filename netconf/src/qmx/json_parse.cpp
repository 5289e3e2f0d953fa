#include "json_parse.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "json_lex.h"
#include "json_parse_val.h"
#include "json_text.h"
#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_flag_access.h"
#include "obj_ident.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_file.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "ses.h"
#include "tk.h"
#include "tk_diag.h"
#include "typ.h"
#include "typ_base.h"
#include "typ_userdef.h"
#include "val.h"
#include "val_child.h"
#include "val_dump.h"
#include "val_query.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_msg.h"
#include "xml_util.h"
#include "xml_val.h"
#include "xmlns.h"

namespace {

// The members of an any-data object kept as text while it is read, for a follower that writes
// such an object without making its values (json_parse_sink_t::added_leaves). One object's at
// a time: an object that meets a member of another kind makes the values of those it kept and
// reads on as any other, and an object inside it starts afresh. Kept for the whole read, so
// that a body of a million such objects asks for memory only while the largest one grows.
struct flat_t {
    // As many members as a printer lets wait in a parent without a header.
    static constexpr size_t MAX_MEMBERS = 64;
    // A member's name and text (neither NUL-terminated): in the text read, which outlives
    // the read, or for a member read from tokens, whose texts go with them, copied into own.
    struct member_at_t {
        const xmlChar *name;  // null: at own_name in own
        const xmlChar *text;  // null: at own_text in own
        uint32_t name_len;
        uint32_t text_len;
        uint32_t own_name;
        uint32_t own_text;
        bool bare;  // a number or a word, which holds no blank to quote
    };
    std::vector<member_at_t> members;  // in the order read
    std::string own;
    // The names of the object whose order was last worked out, in the order read, and the
    // indexes of its members by name (the tree's order): the entries of a list mostly name
    // the same members in the same order, and their names were checked before.
    std::string seen;
    std::vector<uint32_t> seen_at;  // where each name starts in seen
    std::vector<uint8_t> order;
    size_t seen_again = 0;  // members read so far under the names seen, in their places
    std::vector<val_dump_leaf_t> leaves;
    std::string scratch;  // a member's name and text NUL-terminated, to make its value

    void clear() {
        members.clear();
        own.clear();
        seen_again = 0;
    }
    std::string_view name(size_t i) const {
        const member_at_t &m = members[i];
        return {to_char(m.name ? m.name : to_xml(own.data() + m.own_name)), m.name_len};
    }
    std::string_view text(size_t i) const {
        const member_at_t &m = members[i];
        return {to_char(m.text ? m.text : to_xml(own.data() + m.own_text)), m.text_len};
    }
    // The name in the next member's place among the names seen, while those read so far
    // are theirs; false when there is none.
    bool next_seen(const xmlChar **name, uint32_t *len) const {
        const size_t i = members.size();
        if (seen_again != i || i >= seen_at.size()) {
            return false;
        }
        const size_t end = i + 1 < seen_at.size() ? seen_at[i + 1] - 1 : seen.size() - 1;
        *name = to_xml(seen.data() + seen_at[i]);
        *len = static_cast<uint32_t>(end - seen_at[i]);
        return true;
    }
    // Whether the next member's name is the one in its place among the names seen.
    bool seen_next(const xmlChar *name, uint32_t len) const {
        const xmlChar *seen_name = nullptr;
        uint32_t seen_len = 0;
        return next_seen(&seen_name, &seen_len) && seen_len == len && std::memcmp(seen_name, name, len) == 0;
    }
    // Keeps a member, its name and text in the text read (copied: from tokens), its value of
    // token type typ; seen: its name is known to be the next among the names seen. False when
    // memory ran out.
    bool keep(const xmlChar *name, uint32_t name_len, const xmlChar *text, uint32_t text_len, tk_type_t typ,
              bool copied, bool seen = false) {
        const bool again = seen || seen_next(name, name_len);
        // Written in place, field by field: a record built aside and copied in whole would be
        // read back wide over its narrow stores, for every member of a large body.
        const size_t before = members.size();
        try {
            members.emplace_back();
            if (copied) {
                members.back().own_name = static_cast<uint32_t>(own.size());
                own.append(to_char(name), name_len);
                members.back().own_text = static_cast<uint32_t>(own.size());
                own.append(to_char(text), text_len);
            }
        } catch (const std::bad_alloc &) {
            if (members.size() > before) {
                members.pop_back();
            }
            return false;
        }
        member_at_t &m = members.back();
        m.name = copied ? nullptr : name;
        m.text = copied ? nullptr : text;
        m.name_len = name_len;
        m.text_len = text_len;
        m.bare = typ != TK_TT_QSTRING;
        seen_again += again ? 1 : 0;
        return true;
    }
};

// State of one parse that the header does not carry. The tokens come from a chain already
// cut, or from a lexer that cuts them as they are read.
struct jp_t {
    ses_scb_t *scb;
    xml_msg_hdr_t *msg;
    tk_chain_t *tkc;
    json_lex_t *lex;  // when set, the tokens' source instead of tkc
    bool annotate;    // "@" names are annotations
    uint32_t depth;
    const char *source;                       // the file read, for the error lines; none for a buffer
    const tk_token_t *member_tk;              // the name of the member being read (a chain's token)
    json_lex_at_t member_at;                  // ... its place, when the lexer cut it
    const json_parse_sink_t *sink = nullptr;  // offered the top value
    bool following = false;                   // ... and told of the values under it
    flat_t flat{};
};

thread_local const json_parse_sink_t *parse_sink = nullptr;

jp_t make_parser(ses_scb_t *scb, xml_msg_hdr_t *msg, const char *source = nullptr,
                 json_lex_t *lex = nullptr) {
    return jp_t{scb, msg, msg->tkc, lex, qmx_get_with_json_metadata() != 0, 0, source, nullptr, {}};
}

// ---- the follower

// The top value is offered once: a refused one, or a top that is no container, leaves the
// read unfollowed.
void offer_top(jp_t &p, val_value_t *top) {
    if (p.sink) {
        p.following = p.sink->begin(p.sink->cookie, top);
        p.sink = p.following ? p.sink : nullptr;
    }
}

void follow_enter(const jp_t &p, val_value_t *parent, val_value_t *child) {
    if (p.following && parent) {
        p.sink->enter(p.sink->cookie, child);
    }
}

void follow_added(const jp_t &p, val_value_t *parent, val_value_t *child) {
    if (p.following && parent) {
        p.sink->added(p.sink->cookie, parent, child);
    }
}

status_t follow_admit(const jp_t &p, const val_value_t *parent, const val_value_t *entry) {
    return p.following && parent && p.sink->admit ? p.sink->admit(p.sink->cookie, parent, entry) : NO_ERR;
}

void follow_dropped(const jp_t &p, val_value_t *parent, val_value_t *child) {
    if (p.following && parent) {
        p.sink->dropped(p.sink->cookie, parent, child);
    }
}

// ---- tokens from either source

tk_token_t *adv(jp_t &p) {
    return p.lex ? p.lex->advance() : tk_advance(p.tkc);
}

tk_token_t *cur_tok(jp_t &p) {
    return p.lex ? p.lex->current() : tk_cur_token(p.tkc);
}

tk_type_t next_typ(jp_t &p) {
    if (!p.lex) {
        return tk_next_typ(p.tkc);
    }
    const tk_token_t *tk = p.lex->ahead(1);
    return tk ? tk->typ : TK_TT_NONE;
}

// "[null]" next: an empty leaf's value.
bool next_is_null(jp_t &p) {
    if (!p.lex) {
        return tk_next_is_null(p.tkc);
    }
    const tk_token_t *t1 = p.lex->ahead(1);
    const tk_token_t *t2 = t1 && t1->typ == TK_TT_LBRACK ? p.lex->ahead(2) : nullptr;
    const tk_token_t *t3 =
        t2 && t2->typ == TK_TT_TSTRING && !xml_strcmp(t2->val, to_xml("null")) ? p.lex->ahead(3) : nullptr;
    return t3 && t3->typ == TK_TT_RBRACK;
}

// The line and column of a token, of the member name being read (member set), or of the
// reading position.
void place(const jp_t &p, const tk_token_t *tk, bool member, uint32_t *line, uint32_t *col) {
    if (p.lex) {
        json_lex_at_t at = member ? p.member_at : p.lex->here();
        if (!member && tk) {
            p.lex->place_of(tk, &at);
        }
        json_lex_t::line_col(at, line, col);
        return;
    }
    if (member) {
        tk = p.member_tk;
    }
    *line = tk ? tk->linenum : p.tkc->linenum;
    *col = tk ? tk->linepos : p.tkc->linepos;
}

const char *or_none(const xmlChar *s) {
    return s ? to_char(s) : "none";
}

// ---- recording failures

// A fault of the text that whoever wrote it has to mend: an error line with its place.
void report_fault(const char *source, uint32_t line, uint32_t col, status_t res, const char *what) {
    if (source) {
        log_error("\nError: JSON file '%s' line %u column %u: %s (%s)", source, line, col, what,
                  status_text(res));
    } else {
        log_error("\nError: JSON text line %u column %u: %s (%s)", line, col, what, status_text(res));
    }
}

// A fault of the text itself wins over what the reader makes of the text: the lexer stopped
// at one, or one lies in the text not cut yet. The reader's own fault then goes untold, and
// parse_lexed tells the text's. Asked only where the reading fails: the rest of the text is
// checked then.
bool text_faulted(const jp_t &p) {
    return p.lex && (p.lex->fault() || (p.lex->status() == NO_ERR && p.lex->check_rest() != NO_ERR));
}

void report_at(const jp_t &p, const tk_token_t *tk, bool member, status_t res, const char *fmt, va_list ap) {
    if (text_faulted(p)) {
        return;
    }
    char what[256];
    std::vsnprintf(what, sizeof what, fmt, ap);
    uint32_t line = 0;
    uint32_t col = 0;
    place(p, tk, member, &line, &col);
    report_fault(p.source, line, col, res, what);
}

void report(const jp_t &p, const tk_token_t *tk, status_t res, const char *fmt, ...) QMX_PRINTF(4, 5);
void report_member(const jp_t &p, status_t res, const char *fmt, ...) QMX_PRINTF(3, 4);

// The fault at the token tk (the reading position when there is none).
void report(const jp_t &p, const tk_token_t *tk, status_t res, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    report_at(p, tk, false, res, fmt, ap);
    va_end(ap);
}

// The fault at the name of the member being read.
void report_member(const jp_t &p, status_t res, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    report_at(p, nullptr, true, res, fmt, ap);
    va_end(ap);
}

void record_obj_error(jp_t &p, obj_template_t *obj, const xmlChar *text, status_t res) {
    log_debug("\nRecord JSON obj error for node %s:%s='%s' (%s)",
              or_none(obj ? obj_get_mod_name(obj) : nullptr), or_none(obj ? obj_get_name(obj) : nullptr),
              or_none(text), status_text(res));
    if (p.msg->obj_errfn) {
        p.msg->obj_errfn(p.msg, res, obj);
    }
}

// A rejected text reaches the log only for objects that hold no secret.
const xmlChar *shown_text(const val_value_t *val, const xmlChar *text) {
    return text && val && val->obj && obj_is_password(val->obj) ? to_xml("****") : text;
}

void record_val_error(jp_t &p, val_value_t *val, const xmlChar *text, status_t res) {
    log_debug("\nRecord JSON val error for node %s:%s='%s' (%s)",
              or_none(val ? val_get_mod_name(val) : nullptr), or_none(val ? val->name : nullptr),
              or_none(shown_text(val, text)), status_text(res));
    if (p.msg->val_errfn) {
        p.msg->val_errfn(p.msg, res, val);
    }
}

void record_val_errinfo(jp_t &p, val_value_t *val, const xmlChar *text, status_t res) {
    log_debug("\nRecord JSON val error_errinfo for node %s:%s='%s' (%s)",
              or_none(val ? val_get_mod_name(val) : nullptr), or_none(val ? val->name : nullptr),
              or_none(shown_text(val, text)), status_text(res));
    if (p.msg->val_errinfo_fn) {
        p.msg->val_errinfo_fn(p.msg, res, val);
    }
}

// ---- tokens

const xmlChar *cur_text(jp_t &p) {
    tk_token_t *tk = cur_tok(p);
    return tk ? tk->val : nullptr;
}

// Reads the next token, which must be of typ; a missing or other token is recorded against obj.
status_t next_of_type(jp_t &p, tk_type_t typ, obj_template_t *obj) {
    tk_token_t *tk = adv(p);
    if (!tk) {
        record_obj_error(p, obj, nullptr, ERR_EOF_REACHED);
        return ERR_EOF_REACHED;
    }
    if (tk->typ != typ) {
        record_obj_error(p, obj, tk->val, ERR_WRONG_TOKEN_TYPE);
        return ERR_WRONG_TOKEN_TYPE;
    }
    return NO_ERR;
}

status_t expect_token(jp_t &p, tk_type_t typ, obj_template_t *obj) {
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
        log_debug3("\njson_parse: exp tk '%s'", tk_get_token_name(typ));
    }
    return next_of_type(p, typ, obj);
}

// After a member: "," goes on (true), the closing token ends the loop.
status_t member_separator(jp_t &p, tk_type_t close, obj_template_t *obj, bool *more) {
    tk_token_t *tk = adv(p);
    if (!tk) {
        record_obj_error(p, obj, nullptr, ERR_EOF_REACHED);
        return ERR_EOF_REACHED;
    }
    if (tk->typ == TK_TT_COMMA || tk->typ == close) {
        *more = tk->typ == TK_TT_COMMA;
        return NO_ERR;
    }
    record_obj_error(p, obj, tk->val, ERR_WRONG_TOKEN_TYPE);
    return ERR_WRONG_TOKEN_TYPE;
}

// The items of an object or array whose opening bracket was read, each read by item() and
// followed by "," or the closing token.
template <typename Item>
status_t read_items(jp_t &p, tk_type_t close, obj_template_t *obj, Item item) {
    bool more = true;
    while (more) {
        status_t res = item();
        if (res == NO_ERR) {
            res = member_separator(p, close, obj, &more);
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// The members of an object whose "{" was read, up to its "}"; member() reads one.
template <typename Member>
status_t read_members(jp_t &p, obj_template_t *obj, Member member) {
    if (next_typ(p) == TK_TT_RBRACE) {
        adv(p);
        return NO_ERR;
    }
    return read_items(p, TK_TT_RBRACE, obj, member);
}

// The values of an array whose "[" was read and that is not empty; value() reads one. An
// inner array is refused.
template <typename Value>
status_t read_values(jp_t &p, obj_template_t *obj, Value value) {
    return read_items(p, TK_TT_RBRACK, obj, [&]() -> status_t {
        if (next_typ(p) == TK_TT_LBRACK) {
            adv(p);
            record_obj_error(p, obj, cur_text(p), ERR_INVALID_VALUE);
            return ERR_INVALID_VALUE;
        }
        return value();
    });
}

// read_values, where next() may take the "," and the value after one read straight from the
// text (true, with the value's status in *res), before the tokens read them.
template <typename Value, typename Next>
status_t read_values(jp_t &p, obj_template_t *obj, Value value, Next next) {
    const auto one = [&]() -> status_t {
        if (next_typ(p) == TK_TT_LBRACK) {
            adv(p);
            record_obj_error(p, obj, cur_text(p), ERR_INVALID_VALUE);
            return ERR_INVALID_VALUE;
        }
        return value();
    };
    status_t res = one();
    bool more = true;
    while (res == NO_ERR) {
        if (next(&res)) {
            continue;
        }
        res = member_separator(p, TK_TT_RBRACK, obj, &more);
        if (res != NO_ERR || !more) {
            break;
        }
        res = one();
    }
    return res;
}

// ---- member names

// A member name split into its parts; both point into a copy of the token text. A body holds
// a member name for every leaf it carries: the usual short name is copied into the record
// itself, and only a long one (or one the caller keeps) takes an allocation.
struct member_t {
    static constexpr size_t SHORT_NAME = 64;
    xmlChar *copy = nullptr;  // owned when it is not short_copy
    uint32_t len = 0;         // of the copy
    const xmlChar *modname = nullptr;
    const xmlChar *name = nullptr;
    bool meta = false;
    xmlChar short_copy[SHORT_NAME];
    member_t() = default;
    member_t(const member_t &) = delete;
    member_t &operator=(const member_t &) = delete;
    ~member_t() {
        if (copy != short_copy) {
            qmx_mem_free(copy);
        }
    }
    // Copies the text, into the record when it is short and the copy is not to be handed on.
    bool take(const xmlChar *text, uint32_t textlen, bool keep) {
        if (!keep && textlen < SHORT_NAME) {
            std::memcpy(short_copy, text, textlen);
            short_copy[textlen] = 0;
            copy = short_copy;
        } else {
            copy = xml_strndup(text, textlen);
        }
        len = textlen;
        return copy != nullptr;
    }
};

bool notification_rename(jp_t &p, obj_template_t *obj, const member_t &m) {
    const bool top_level = !obj->parent || obj_is_root(obj->parent);
    return p.msg->top_allowed && top_level && !xml_strcmp(m.name, to_xml("notification")) &&
           (!xml_strcmp(m.modname, to_xml("ietf-restconf")) ||
            !xml_strcmp(m.modname, to_xml("ietf-notification")));
}

// A server names the base protocol's module ietf-netconf; the library binds that name to its
// own module of the same namespace.
bool names_module_of(const xmlChar *modname, obj_template_t *obj) {
    const xmlChar *own = obj_get_mod_name(obj);
    return !xml_strcmp(modname, own) ||
           (!xml_strcmp(modname, to_xml("ietf-netconf")) && !xml_strcmp(own, to_xml("riro-vazaduv")));
}

status_t check_member(jp_t &p, obj_template_t *obj, member_t &m) {
    if (!m.name || xml_strcmp(m.name, obj_get_name(obj))) {
        record_obj_error(p, obj, m.name, ERR_WRONG_VALUE);
        return ERR_WRONG_VALUE;
    }
    if (m.modname && !names_module_of(m.modname, obj)) {
        if (!notification_rename(p, obj, m)) {
            record_obj_error(p, obj, m.modname, ERR_WRONG_VALUE);
            return ERR_WRONG_VALUE;
        }
        m.modname = to_xml("notifications");
    }
    return NO_ERR;
}

status_t split_member(jp_t &p, obj_template_t *obj, member_t &m) {
    xmlChar *text = m.copy;
    size_t len = m.len;
    if (p.annotate && text[0] == '@') {
        m.meta = true;
        ++text;
        --len;
        if (!*text) {
            return NO_ERR;  // "@": the annotations of the object itself
        }
    }
    auto *colon = static_cast<xmlChar *>(std::memchr(text, ':', len));
    if (colon) {
        *colon = 0;
        m.modname = text;
        m.name = colon + 1;
    } else {
        m.name = text;
    }
    if ((m.modname && !qmx_valid_name2(m.modname)) || !qmx_valid_name2(m.name)) {
        record_obj_error(p, obj, cur_tok(p)->val, ERR_INVALID_VALUE);
        return ERR_INVALID_VALUE;
    }
    return NO_ERR;
}

status_t member_name(jp_t &p, obj_template_t *obj, bool check, member_t &m, bool keep = false) {
    status_t res = next_of_type(p, TK_TT_QSTRING, obj);
    if (res != NO_ERR) {
        return res;
    }
    const tk_token_t *tk = cur_tok(p);
    p.member_tk = tk;
    if (p.lex) {
        p.lex->place_of(tk, &p.member_at);
    }
    if (!tk->val || !*tk->val) {
        record_obj_error(p, obj, tk->val, ERR_INVALID_VALUE);
        return ERR_INVALID_VALUE;
    }
    // The lexer's tokens carry their length; a chain's may not.
    if (!m.take(tk->val, p.lex ? tk->len : xml_strlen(tk->val), keep)) {
        return ERR_INT_MALLOC_FAILED;
    }
    res = split_member(p, obj, m);
    if (res == NO_ERR && check && obj) {
        res = check_member(p, obj, m);
    }
    if (res != NO_ERR || log_get_debug_level() < LOG_DEBUG_DEBUG3) {
        return res;
    }
    if (m.modname) {
        log_debug3("\njson_parse: identifier %s:%s", to_char(m.modname), or_none(m.name));
    } else {
        log_debug3("\njson_parse: identifier %s", or_none(m.name));
    }
    return res;
}

// ---- schema look-ups

bool never_under_parent(const obj_template_t *obj) {
    return obj && (obj_is_rpc(obj) || obj_is_notif(obj));
}

obj_template_t *top_object(const xmlChar *modname, const xmlChar *name) {
    if (!modname) {
        return qmx_find_any_object(name);
    }
    qmx_module_t *mod = qmx_find_module(modname, nullptr);
    return mod ? obj_find_template_top(mod, modname, name) : nullptr;
}

obj_template_t *find_child_obj(obj_template_t *parent, const xmlChar *modname, const xmlChar *name) {
    if (parent && !obj_is_root(parent)) {
        obj_template_t *child = obj_find_child(parent, modname, name);
        return never_under_parent(child) ? nullptr : child;
    }
    return top_object(modname, name);
}

// The object of a member inside an object: a child, else (when allowed) a top-level object.
status_t member_object(jp_t &p, obj_template_t *parent, const member_t &m, obj_template_t **child) {
    *child = find_child_obj(parent, m.modname, m.name);
    if (!*child && p.msg->top_allowed) {
        if (m.modname && !qmx_find_module(m.modname, nullptr)) {
            record_obj_error(p, parent, m.modname, ERR_UNKNOWN_OBJECT);
            return ERR_UNKNOWN_OBJECT;
        }
        *child = top_object(m.modname, m.name);
    }
    if (!*child) {
        log_debug("\njson_parse: cannot find child node %s:%s in parent %s %s:%s",
                  m.modname ? to_char(m.modname) : "*", or_none(m.name), to_char(obj_get_typestr(parent)),
                  or_none(obj_get_mod_name(parent)), or_none(obj_get_name(parent)));
        record_obj_error(p, parent, m.name, ERR_UNKNOWN_OBJECT);
        return ERR_UNKNOWN_OBJECT;
    }
    return NO_ERR;
}

// Where RFC 7951 wants the module in a member's name: at the top of the data, and wherever
// the namespace changes from the parent's (a node that augments another module's node).
bool top_level(obj_template_t *obj) {
    obj_template_t *parent = obj_get_real_parent(obj);
    return !parent || obj_is_root(parent);
}

bool needs_module(obj_template_t *parent, obj_template_t *child) {
    return !parent || obj_is_root(parent) || top_level(child) || obj_get_nsid(parent) != obj_get_nsid(child);
}

status_t missing_module(jp_t &p, obj_template_t *obj, const member_t &m, bool top) {
    const char *modname = or_none(obj_get_mod_name(obj));
    if (top) {
        report_member(p, ERR_WRONG_VALUE, "top-level member '%s' must name its module: '%s:%s'",
                      to_char(m.name), modname, to_char(m.name));
    } else {
        report_member(p, ERR_WRONG_VALUE,
                      "member '%s' is of module '%s', not of its parent's, and must name it: '%s:%s'",
                      to_char(m.name), modname, modname, to_char(m.name));
    }
    record_obj_error(p, obj, m.name, ERR_WRONG_VALUE);
    return ERR_WRONG_VALUE;
}

// ---- values

status_t parse_value(jp_t &p, obj_template_t *obj, val_value_t *parent, dlq_hdr_t *retQ);
status_t parse_any(jp_t &p, obj_template_t *obj, const xmlChar *modname, const xmlChar *name,
                   val_value_t *parent, dlq_hdr_t *retQ, bool top, val_value_t **like = nullptr);
status_t parse_child_metadata(jp_t &p, const member_t &m, val_value_t *val);

// Hands a new value to its parent or the caller's queue.
status_t place_value(val_value_t *val, val_value_t *parent, dlq_hdr_t *retQ, bool force) {
    if (!parent) {
        dlq_enque(&val->qhdr, retQ);
        return NO_ERR;
    }
    return force ? val_child_add_force(val, parent) : val_child_add(val, parent);
}

// A member repeated for a node that takes one instance: JSON leaves no way to tell which of
// them is meant, so the text is refused, as the XML reader refuses a repeated element.
void report_duplicate(jp_t &p, val_value_t *val) {
    xmlChar *path = nullptr;
    if (obj_gen_object_id_oid(nullptr, val->obj, &path) != NO_ERR) {
        path = nullptr;
    }
    report_member(p, ERR_DUPLICATE_ENTRY, "duplicate instance of '%s'",
                  path ? to_char(path) : to_char(val->name));
    qmx_mem_free(path);
    record_obj_error(p, val->obj, val->name, ERR_DUPLICATE_ENTRY);
}

// A new value (none when its allocation failed) placed at once; freed when it cannot be.
// List entries come in as many as the text holds; their keys are checked when they join.
status_t place_new_value(jp_t &p, val_value_t *val, val_value_t *parent, dlq_hdr_t *retQ) {
    if (!val) {
        return ERR_INT_MALLOC_FAILED;
    }
    const status_t res = place_value(val, parent, retQ, val->obj && obj_is_list(val->obj));
    if (res == ERR_DUPLICATE_ENTRY) {
        report_duplicate(p, val);
    }
    if (res != NO_ERR) {
        val_free_value(val);
    }
    return res;
}

// A new value that is complete as it is made, placed as place_new_value places it.
status_t place_whole_value(jp_t &p, val_value_t *val, val_value_t *parent, dlq_hdr_t *retQ) {
    const status_t res = place_new_value(p, val, parent, retQ);
    if (res == NO_ERR) {
        follow_enter(p, parent, val);
        follow_added(p, parent, val);
    }
    return res;
}

val_value_t *new_value(obj_template_t *obj) {
    val_value_t *val = val_new_value();
    if (val) {
        val_init_from_template(val, obj);
    }
    return val;
}

// The value of a member: a list is an array of entries, even of one (RFC 7951).
status_t member_value(jp_t &p, obj_template_t *obj, val_value_t *parent, dlq_hdr_t *retQ) {
    if (obj_is_list(obj) && next_typ(p) == TK_TT_LBRACE) {
        tk_token_t *tk = adv(p);
        report(p, tk, ERR_WRONG_TOKEN_TYPE,
               "list '%s' is written as an object; its entries belong in an array",
               or_none(obj_get_name(obj)));
        record_obj_error(p, obj, tk->val, ERR_WRONG_TOKEN_TYPE);
        return ERR_WRONG_TOKEN_TYPE;
    }
    return parse_value(p, obj, parent, retQ);
}

// Members of a container or list entry up to its "}" (the "{" is read).
status_t parse_members(jp_t &p, obj_template_t *obj, val_value_t *val) {
    return read_members(p, obj, [&]() {
        member_t m;
        status_t res = member_name(p, obj, false, m);
        obj_template_t *child = nullptr;
        if (res == NO_ERR && !m.meta) {
            res = member_object(p, obj, m, &child);
        }
        if (res == NO_ERR && child && !m.modname && needs_module(obj, child)) {
            res = missing_module(p, child, m, false);
        }
        if (res == NO_ERR) {
            res = expect_token(p, TK_TT_COLON, obj);
        }
        if (res == NO_ERR) {
            res = m.meta ? parse_child_metadata(p, m, val) : member_value(p, child, val, nullptr);
        }
        return res;
    });
}

status_t parse_container(jp_t &p, obj_template_t *obj, val_value_t *parent, dlq_hdr_t *retQ) {
    adv(p);
    val_value_t *val = new_value(obj);
    status_t res = place_new_value(p, val, parent, retQ);
    if (res != NO_ERR) {
        return res;
    }
    if (parent) {
        follow_enter(p, parent, val);
    } else {
        offer_top(p, val);
    }
    res = parse_members(p, obj, val);
    if (res == NO_ERR) {
        follow_added(p, parent, val);
    }
    return res;
}

// A list entry joins its parent only once its "}" is read; "{}" is no entry.
status_t parse_list_entry(jp_t &p, obj_template_t *obj, val_value_t *parent, dlq_hdr_t *retQ) {
    adv(p);
    val_value_t *val = new_value(obj);
    if (!val) {
        return ERR_INT_MALLOC_FAILED;
    }
    follow_enter(p, parent, val);
    status_t res = parse_members(p, obj, val);
    if (res == NO_ERR && !val_has_children(val)) {
        follow_dropped(p, parent, val);
        val_free_value(val);
        return NO_ERR;
    }
    if (res == NO_ERR) {
        res = follow_admit(p, parent, val);
    }
    if (res == NO_ERR) {
        res = place_value(val, parent, retQ, false);
    }
    if (res != NO_ERR) {
        follow_dropped(p, parent, val);
        val_free_value(val);
    } else {
        follow_added(p, parent, val);
    }
    return res;
}

// "[]": one empty value of the object.
status_t empty_value(jp_t &p, obj_template_t *obj, val_value_t *parent, dlq_hdr_t *retQ) {
    val_value_t *val = new_value(obj);
    if (!val) {
        record_obj_error(p, obj, nullptr, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    return place_whole_value(p, val, parent, retQ);
}

// The values of an array, each one of the object; an inner array is refused.
status_t parse_array(jp_t &p, obj_template_t *obj, val_value_t *parent, dlq_hdr_t *retQ) {
    adv(p);
    if (next_typ(p) == TK_TT_RBRACK) {
        adv(p);
        return empty_value(p, obj, parent, retQ);
    }
    return read_values(p, obj, [&]() { return parse_value(p, obj, parent, retQ); });
}

void log_simple_failure(obj_template_t *obj, status_t res) {
    log_debug("\nParse JSON simple node '%s:%s' failed (%s)", or_none(obj_get_mod_name(obj)),
              or_none(obj_get_name(obj)), status_text(res));
}

// After a good value: a list key joins its entry's key index, then the type's own checks
// and, when the library asks for canonical values, its canonical form.
status_t finish_simple(val_value_t *val, obj_template_t *obj) {
    status_t res = obj_is_key(obj) && val->parent ? new_index(val) : NO_ERR;
    if (res == NO_ERR && val->typdef) {
        res = typ_userdef_validate(val);
        if (res == NO_ERR && qmx_get_parse_canonical()) {
            res = typ_userdef_canonical(val);
        }
    }
    return res;
}

status_t parse_simple(jp_t &p, obj_template_t *obj, val_value_t *parent, dlq_hdr_t *retQ) {
    tk_token_t *tk = adv(p);
    if (!tk) {
        record_obj_error(p, obj, nullptr, ERR_EOF_REACHED);
        return ERR_EOF_REACHED;
    }
    if (val_btype_is_complex(obj_get_basetype(obj))) {
        log_debug("\njson_parse: Got complex type, expected %s '%s'", to_char(obj_get_typestr(obj)),
                  or_none(obj_get_name(obj)));
        record_obj_error(p, obj, tk->val, ERR_INVALID_VALUE);
        return ERR_INVALID_VALUE;
    }
    val_value_t *val = new_value(obj);
    status_t res = place_new_value(p, val, parent, retQ);
    if (res != NO_ERR) {
        return res;
    }
    follow_enter(p, parent, val);
    bool errinfo = false;
    res = json_parse_val::set_simple(p.scb, obj, tk, val, &errinfo);
    if (res == NO_ERR) {
        res = finish_simple(val, obj);
    }
    if (res == NO_ERR) {
        follow_added(p, parent, val);
    } else {
        errinfo ? record_val_errinfo(p, val, tk->val, res) : record_val_error(p, val, tk->val, res);
        log_simple_failure(obj, res);
    }
    return res;
}

status_t parse_value_by_token(jp_t &p, obj_template_t *obj, val_value_t *parent, dlq_hdr_t *retQ) {
    const bool any = obj_is_anydata(obj) || obj_is_anyxml(obj);
    switch (next_typ(p)) {
        case TK_TT_LBRACE:
            if (any) {
                return parse_any(p, obj, nullptr, nullptr, parent, retQ, true);
            }
            if (obj_is_list(obj)) {
                return parse_list_entry(p, obj, parent, retQ);
            }
            if (val_btype_is_complex(obj_get_basetype(obj))) {
                return parse_container(p, obj, parent, retQ);
            }
            adv(p);
            record_obj_error(p, obj, cur_text(p), ERR_INVALID_VALUE);
            return ERR_INVALID_VALUE;
        case TK_TT_LBRACK:
            return any ? parse_any(p, obj, nullptr, nullptr, parent, retQ, true)
                       : parse_array(p, obj, parent, retQ);
        default:
            return any ? parse_any(p, obj, nullptr, nullptr, parent, retQ, true)
                       : parse_simple(p, obj, parent, retQ);
    }
}

status_t parse_value(jp_t &p, obj_template_t *obj, val_value_t *parent, dlq_hdr_t *retQ) {
    if (++p.depth > JSON_PARSE_MAX_DEPTH) {
        record_obj_error(p, obj, nullptr, ERR_TOO_BIG);
        --p.depth;
        return ERR_TOO_BIG;
    }
    const status_t res = parse_value_by_token(p, obj, parent, retQ);
    --p.depth;
    if (res != NO_ERR) {
        log_debug("\njson_parse_value: failed for '%s:%s' (%s)", or_none(obj_get_mod_name(obj)),
                  or_none(obj_get_name(obj)), status_text(res));
    }
    return res;
}

// ---- anydata and anyxml content

struct any_ctx_t {
    obj_template_t *obj;
    xmlns_id_t nsid;
    const xmlChar *name;
};

any_ctx_t any_target(obj_template_t *obj, const xmlChar *modname, const xmlChar *name, val_value_t *parent) {
    xmlns_id_t nsid = modname ? xmlns_find_ns_by_module(modname) : 0;
    if (!nsid) {
        nsid = parent ? val_get_nsid(parent) : obj_get_nsid(obj);
    }
    return any_ctx_t{obj, nsid, name ? name : obj_get_name(obj)};
}

status_t any_metadata(jp_t &p, obj_template_t *obj, const member_t &m, val_value_t *val) {
    if (obj_is_anyxml(obj)) {
        log_debug(m.name ? "\njson_parse: JSON metadata not supported inside anyxml"
                         : "\njson_parse: JSON metadata not allowed inside anyxml");
        record_obj_error(p, obj, m.name, ERR_INVALID_VALUE);
        return ERR_INVALID_VALUE;
    }
    status_t res = expect_token(p, TK_TT_COLON, obj);
    return res == NO_ERR ? parse_child_metadata(p, m, val) : res;
}

// Whether the member m, its ":" read, is kept as text in p.flat, its value read: a simple
// value (no object, array or "[null]") and a name without a module of its own.
bool keep_flat_member(jp_t &p, const member_t &m) {
    flat_t &f = p.flat;
    if (!p.lex || m.modname || m.meta || !m.name || f.members.size() >= flat_t::MAX_MEMBERS ||
        p.depth >= JSON_PARSE_MAX_DEPTH) {
        return false;
    }
    const tk_token_t *tk = p.lex->ahead(1);
    if (!json_parse_val::is_simple_token(tk)) {
        return false;
    }
    // Without a module or a mark, the name is the whole copy.
    if (!f.keep(m.name, m.len, tk->val, tk->len, tk->typ, true)) {
        return false;
    }
    adv(p);
    return true;
}

// The plain members at the start of an object whose "{" was read, taken straight from the
// text into p.flat (json_lex_t::plain_member), as far as they go: true with *closed when the
// object's "}" ended them, true when a "," did, false when none was taken.
bool take_plain_members(jp_t &p, bool *closed) {
    flat_t &f = p.flat;
    bool taken = false;
    *closed = false;
    json_lex_at_t at = p.lex->here();
    const xmlChar *expect = nullptr;
    uint32_t expect_len = 0;
    while (!*closed && f.members.size() < flat_t::MAX_MEMBERS && p.depth < JSON_PARSE_MAX_DEPTH) {
        const bool known = f.next_seen(&expect, &expect_len);
        json_lex_member_t next{};
        if (!p.lex->plain_member(at, &next, known ? expect : nullptr, known ? expect_len : 0)) {
            break;
        }
        // A name the tokens would split at its module, or refuse, is theirs to read; one in
        // its place among the names seen passed before.
        const bool checked =
            next.expected || f.seen_next(next.name, next.name_len) ||
            (!std::memchr(next.name, ':', next.name_len) && qmx_valid_name(next.name, next.name_len));
        if (!checked ||
            !f.keep(next.name, next.name_len, next.value, next.value_len, next.typ, false, next.expected)) {
            break;
        }
        at = next.next;
        taken = true;
        *closed = next.last;
    }
    if (taken) {
        p.lex->take_members(at);
    }
    return taken;
}

// The members kept for val made its values, in the order they were read, and told of as
// reading them tells of them; nothing is kept any more.
status_t make_flat_members(jp_t &p, val_value_t *val) {
    flat_t &f = p.flat;
    const xmlns_id_t nsid = val_get_nsid(val);
    status_t res = NO_ERR;
    for (size_t i = 0; i < f.members.size() && res == NO_ERR; ++i) {
        val_value_t *leaf = nullptr;
        try {
            f.scratch.assign(f.name(i)).push_back('\0');
            f.scratch.append(f.text(i));
            const char *text = f.scratch.c_str() + f.name(i).size() + 1;
            leaf = xml_val_new_cstring_pooled(to_xml(f.scratch.c_str()), nsid, to_xml(text));
        } catch (const std::bad_alloc &) {
            leaf = nullptr;
        }
        res = place_whole_value(p, leaf, val, nullptr);
    }
    f.clear();
    return res;
}

// The order of the kept members by name (the tree's order for children of one module),
// worked out again only for names other than those seen; false for a name kept twice, whose
// values the tree holds apart.
bool sort_flat(flat_t &f) {
    const size_t count = f.members.size();
    if (f.seen_again == count && f.seen_at.size() == count && f.order.size() == count) {
        return true;
    }
    f.order.resize(count);
    for (size_t i = 0; i < count; ++i) {
        size_t at = i;
        for (; at > 0 && f.name(f.order[at - 1]) > f.name(i); --at) {
            f.order[at] = f.order[at - 1];
        }
        f.order[at] = static_cast<uint8_t>(i);
    }
    for (size_t i = 1; i < count; ++i) {
        if (f.name(f.order[i - 1]) == f.name(f.order[i])) {
            f.order.clear();
            f.seen_at.clear();
            return false;
        }
    }
    f.seen.clear();
    f.seen_at.clear();
    for (size_t i = 0; i < count; ++i) {
        f.seen_at.push_back(static_cast<uint32_t>(f.seen.size()));
        f.seen.append(f.name(i)).push_back('\0');
    }
    return true;
}

// The kept members as leaves in the tree's order, in p.flat.leaves; false for a name kept
// twice, or when memory ran out.
bool flat_leaves(flat_t &f) {
    try {
        if (!sort_flat(f)) {
            return false;
        }
        f.leaves.resize(f.order.size());
    } catch (const std::bad_alloc &) {
        f.order.clear();
        f.seen_at.clear();
        return false;
    }
    for (size_t i = 0; i < f.order.size(); ++i) {
        const std::string_view name = f.name(f.order[i]);
        const std::string_view text = f.text(f.order[i]);
        f.leaves[i] =
            val_dump_leaf_t{name.data(), name.size(), text.data(), text.size(), f.members[f.order[i]].bare};
    }
    return true;
}

// The finished object val, its members kept, offered to the follower as leaves.
bool offer_flat(jp_t &p, val_value_t *parent, val_value_t *val) {
    flat_t &f = p.flat;
    if (!flat_leaves(f) ||
        !p.sink->added_leaves(p.sink->cookie, parent, val, f.leaves.data(), f.leaves.size())) {
        return false;
    }
    f.clear();
    return true;
}

// A finished array element, its members kept and no value made for it, offered to the
// follower as leaves with like, the element before it, standing for it.
bool offer_like(jp_t &p, val_value_t *parent, val_value_t *like) {
    flat_t &f = p.flat;
    if (!p.sink->added_like || !flat_leaves(f) ||
        !p.sink->added_like(p.sink->cookie, parent, like, f.leaves.data(), f.leaves.size())) {
        return false;
    }
    f.clear();
    return true;
}

// like, for an element of an array: the element before it when that one was written from
// its members' texts, else null; set to this one's value when it is written so, and kept when
// this one is written with it standing for this one (an object of plain members, which then
// has no value of its own). opened: the "{" is taken.
status_t any_object(jp_t &p, const any_ctx_t &a, val_value_t *parent, dlq_hdr_t *retQ, bool top,
                    val_value_t **like, bool opened = false) {
    if (!opened) {
        adv(p);
    }
    // An object below the top is kept as text while its members are simple values; those at
    // its start are taken before its value is made, which one written before may stand for.
    bool flat = !top && parent && p.following && p.sink->added_leaves;
    bool closed = false;
    bool taken = false;
    if (flat) {
        p.flat.clear();
        taken = p.lex && take_plain_members(p, &closed);
    }
    if (like && *like && closed && offer_like(p, parent, *like)) {
        return NO_ERR;
    }
    val_value_t *val = top ? new_value(a.obj) : xml_val_new_struct_pooled(a.name, a.nsid);
    if (top && val && parent) {
        val->nsid = a.nsid;
    }
    status_t res = place_new_value(p, val, parent, retQ);
    if (res != NO_ERR) {
        return res;
    }
    if (parent) {
        follow_enter(p, parent, val);
    } else {
        offer_top(p, val);
    }
    const auto member = [&]() {
        member_t m;
        status_t mres = member_name(p, a.obj, false, m);
        if (mres == NO_ERR && !m.meta) {
            mres = expect_token(p, TK_TT_COLON, a.obj);
        }
        if (flat && mres == NO_ERR && keep_flat_member(p, m)) {
            return NO_ERR;
        }
        if (flat) {
            flat = false;
            const status_t made = make_flat_members(p, val);
            mres = mres != NO_ERR ? mres : made;
        }
        if (mres != NO_ERR) {
            return mres;
        }
        return m.meta ? any_metadata(p, a.obj, m, val)
                      : parse_any(p, a.obj, m.modname, m.name, val, nullptr, false);
    };
    // After members taken up to a ",", another member must follow.
    res = closed  ? NO_ERR
          : taken ? read_items(p, TK_TT_RBRACE, a.obj, member)
                  : read_members(p, a.obj, member);
    if (flat && res == NO_ERR && offer_flat(p, parent, val)) {
        if (like) {
            *like = val;
        }
        return NO_ERR;
    }
    if (like) {
        *like = nullptr;
    }
    if (flat) {
        const status_t made = make_flat_members(p, val);
        res = res != NO_ERR ? res : made;
    }
    if (res == NO_ERR) {
        follow_added(p, parent, val);
    }
    return res;
}

status_t any_array(jp_t &p, const any_ctx_t &a, const xmlChar *modname, val_value_t *parent, dlq_hdr_t *retQ,
                   bool top) {
    adv(p);
    if (next_typ(p) == TK_TT_RBRACK) {
        adv(p);
        return place_whole_value(p, top ? new_value(a.obj) : xml_val_new_struct_pooled(a.name, a.nsid),
                                 parent, retQ);
    }
    // The elements before one written from its members' texts may stand for those after it,
    // and the "," and "{" before such an element's members are then taken straight from the text.
    val_value_t *like = nullptr;
    return read_values(
        p, a.obj, [&]() { return parse_any(p, a.obj, modname, a.name, parent, retQ, top, &like); },
        [&](status_t *res) {
            if (!like || !p.lex || p.depth >= JSON_PARSE_MAX_DEPTH || !p.lex->take_object_start()) {
                return false;
            }
            ++p.depth;
            *res = any_object(p, any_target(a.obj, modname, a.name, parent), parent, retQ, top, &like, true);
            --p.depth;
            return true;
        });
}

status_t any_simple(jp_t &p, const any_ctx_t &a, val_value_t *parent, dlq_hdr_t *retQ) {
    tk_token_t *tk = adv(p);
    if (!tk) {
        record_obj_error(p, a.obj, nullptr, ERR_EOF_REACHED);
        return ERR_EOF_REACHED;
    }
    if (!json_parse_val::is_simple_token(tk)) {
        record_obj_error(p, a.obj, tk->val, ERR_INVALID_VALUE);
        return ERR_INVALID_VALUE;
    }
    return place_whole_value(p, xml_val_new_cstring_pooled(a.name, a.nsid, tk->val), parent, retQ);
}

status_t parse_any_by_token(jp_t &p, obj_template_t *obj, const xmlChar *modname, const xmlChar *name,
                            val_value_t *parent, dlq_hdr_t *retQ, bool top, val_value_t **like) {
    const any_ctx_t a = any_target(obj, modname, name, parent);
    if (next_typ(p) == TK_TT_LBRACE) {
        return any_object(p, a, parent, retQ, top, like);
    }
    if (like) {
        *like = nullptr;
    }
    if (next_is_null(p)) {
        adv(p);
        adv(p);
        adv(p);
        return place_whole_value(p, xml_val_new_empty_pooled(a.name, a.nsid), parent, retQ);
    }
    if (next_typ(p) == TK_TT_LBRACK) {
        return any_array(p, a, modname, parent, retQ, top);
    }
    return any_simple(p, a, parent, retQ);
}

status_t parse_any(jp_t &p, obj_template_t *obj, const xmlChar *modname, const xmlChar *name,
                   val_value_t *parent, dlq_hdr_t *retQ, bool top, val_value_t **like) {
    if (++p.depth > JSON_PARSE_MAX_DEPTH) {
        record_obj_error(p, obj, nullptr, ERR_TOO_BIG);
        --p.depth;
        return ERR_TOO_BIG;
    }
    const status_t res = parse_any_by_token(p, obj, modname, name, parent, retQ, top, like);
    --p.depth;
    return res;
}

// ---- annotations

typ_def_t *meta_type(jp_t &p, val_value_t *node, const xmlChar *modname, const xmlChar *name,
                     const xmlChar *text) {
    const char *kind = node->obj ? to_char(obj_get_typestr(node->obj)) : "node";
    if (obj_metadata_t *meta = node->obj ? obj_find_metadata(node->obj, name) : nullptr) {
        log_debug4("\njson_parse: found object metadata '%s' = '%s' for %s '%s'", to_char(name),
                   to_char(text), kind, or_none(node->name));
        return meta->typdef;
    }
    qmx_module_t *mod = modname && qmx_get_with_yang_metadata() ? qmx_find_module(modname, nullptr) : nullptr;
    if (typ_template_t *ann = mod ? qmx_find_annotation(mod, name, true) : nullptr) {
        log_debug4("\njson_parse: found annotation '%s:%s' = '%s' for %s '%s'", to_char(modname),
                   to_char(name), to_char(text), kind, or_none(node->name));
        return &ann->typdef;
    }
    log_debug("\njson_parse: no metadata found '%s' for '%s' = '%s'; Using string", to_char(name),
              or_none(node->name), to_char(text));
    (void)p;
    return typ_get_basetype_typdef(QMX_BT_STRING);
}

// The value of one annotation member: a simple token's text, or "[null]" (empty text).
status_t meta_text(jp_t &p, obj_template_t *obj, const xmlChar **text) {
    tk_token_t *tk = adv(p);
    if (!tk) {
        record_obj_error(p, obj, nullptr, ERR_EOF_REACHED);
        return ERR_EOF_REACHED;
    }
    if (tk->typ == TK_TT_LBRACK) {
        tk_token_t *word = adv(p);
        if (!word || word->typ != TK_TT_TSTRING || xml_strcmp(word->val, to_xml("null")) || !adv(p) ||
            cur_tok(p)->typ != TK_TT_RBRACK) {
            record_obj_error(p, obj, cur_text(p), ERR_INVALID_VALUE);
            return ERR_INVALID_VALUE;
        }
        *text = to_xml("");
        return NO_ERR;
    }
    if (tk->typ == TK_TT_QSTRING || tk_type_is_num(tk->typ) || tk->typ == TK_TT_STRING ||
        tk->typ == TK_TT_TSTRING) {
        *text = tk->val ? tk->val : to_xml("");
        return NO_ERR;
    }
    record_obj_error(p, obj, tk->val, ERR_INVALID_VALUE);
    return ERR_INVALID_VALUE;
}

status_t add_meta(jp_t &p, val_value_t *node, const member_t &m, const xmlChar *text) {
    typ_def_t *typdef = meta_type(p, node, m.modname, m.name, text);
    if (!typdef) {
        record_obj_error(p, node->obj, m.name, ERR_UNKNOWN_OR_UNEXPECTED_ATTRIBUTE);
        return ERR_UNKNOWN_OR_UNEXPECTED_ATTRIBUTE;
    }
    val_value_t *meta = nullptr;
    status_t res = val_parse_json_meta(p.scb, typdef, m.modname, m.name, text, &meta);
    if (res != NO_ERR) {
        record_val_error(p, node, text, res);
        return res;
    }
    if (val_find_meta(node, val_get_nsid(meta), meta->name)) {
        log_info("\nGot duplicate JSON attribute '%s'", to_char(m.name));
        val_free_value(meta);
        return NO_ERR;
    }
    res = val_add_meta(meta, node);
    if (res != NO_ERR) {
        log_info("\nAdd JSON metaval failed for '%s' (%s)", to_char(m.name), status_text(res));
        val_free_value(meta);
    }
    return NO_ERR;
}

// One annotation object for node; its "{" is read.
status_t parse_metadata(jp_t &p, val_value_t *node) {
    obj_template_t *obj = node->obj;
    return read_members(p, obj, [&]() {
        member_t m;
        status_t res = member_name(p, obj, false, m);
        if (res == NO_ERR && m.meta) {
            log_debug("\njson_parse: found metadata within metadata for '%s:%s'", or_none(m.modname),
                      or_none(m.name));
            record_obj_error(p, obj, m.name, ERR_INVALID_VALUE);
            res = ERR_INVALID_VALUE;
        }
        if (res == NO_ERR && m.modname) {
            log_debug4("\njson_parse: start metadata identifier '%s:%s'", to_char(m.modname),
                       to_char(m.name));
        } else if (res == NO_ERR) {
            log_debug4("\njson_parse: start metadata identifier '%s' without modname", to_char(m.name));
        }
        const xmlChar *text = nullptr;
        if (res == NO_ERR) {
            res = expect_token(p, TK_TT_COLON, obj);
        }
        if (res == NO_ERR) {
            res = meta_text(p, obj, &text);
        }
        if (res == NO_ERR) {
            res = add_meta(p, node, m, text);
        }
        return res;
    });
}

status_t expect_meta_object(jp_t &p, val_value_t *node) {
    const status_t res = expect_token(p, TK_TT_LBRACE, node->obj);
    return res == NO_ERR ? parse_metadata(p, node) : res;
}

// The annotation array of a leaf-list: one element per item, an object or null.
status_t leaflist_metadata(jp_t &p, val_value_t *first) {
    status_t res = expect_token(p, TK_TT_LBRACK, first->obj);
    val_value_t *item = first;
    bool more = res == NO_ERR;
    while (more && res == NO_ERR) {
        if (!item) {
            log_debug("\njson_parse: no more leaf-list nodes to apply metadata");
            record_obj_error(p, first->obj, nullptr, ERR_INVALID_VALUE);
            return ERR_INVALID_VALUE;
        }
        tk_token_t *tk = adv(p);
        if (tk && tk->typ == TK_TT_TSTRING && !xml_strcmp(tk->val, to_xml("null"))) {
            res = NO_ERR;
        } else if (tk && tk->typ == TK_TT_LBRACE) {
            res = parse_metadata(p, item);
        } else {
            record_obj_error(p, first->obj, tk ? tk->val : nullptr,
                             tk ? ERR_WRONG_TOKEN_TYPE : ERR_EOF_REACHED);
            return tk ? ERR_WRONG_TOKEN_TYPE : ERR_EOF_REACHED;
        }
        item = val_next_child_same(item);
        if (res == NO_ERR) {
            res = member_separator(p, TK_TT_RBRACK, first->obj, &more);
        }
    }
    return res;
}

status_t parse_child_metadata(jp_t &p, const member_t &m, val_value_t *val) {
    if (!m.name) {
        log_debug4("\njson_parse: Checking metadata for '%s:%s'", or_none(val_get_mod_name(val)),
                   or_none(val->name));
        return expect_meta_object(p, val);
    }
    val_value_t *child = val_find_child(val, m.modname, m.name);
    if (!child) {
        if (m.modname) {
            log_debug("\njson_parse: No child node '%s:%s' found", to_char(m.modname), to_char(m.name));
        } else {
            log_debug("\njson_parse: No child node '%s' found", to_char(m.name));
        }
        record_obj_error(p, val->obj, m.name, ERR_INVALID_VALUE);
        return ERR_INVALID_VALUE;
    }
    if (!child->obj) {
        return ERR_OPERATION_FAILED;
    }
    log_debug4("\njson_parse: Checking metadata for '%s:%s'", or_none(val_get_mod_name(child)),
               or_none(child->name));
    return obj_is_leaf_list(child->obj) ? leaflist_metadata(p, child) : expect_meta_object(p, child);
}

// ---- top level

status_t parse_top_object(jp_t &p, obj_template_t *obj, dlq_hdr_t *retQ) {
    adv(p);
    if (next_typ(p) == TK_TT_RBRACE) {
        adv(p);
        return empty_value(p, obj, nullptr, retQ);
    }
    member_t m;
    const bool generic = val_obj_is_generic(obj);
    status_t res = member_name(p, obj, !generic, m);
    if (res == NO_ERR && m.meta) {
        record_obj_error(p, obj, m.name, ERR_INVALID_VALUE);
        res = ERR_INVALID_VALUE;
    }
    if (res == NO_ERR && !m.modname && !generic && top_level(obj)) {
        res = missing_module(p, obj, m, true);
    }
    if (res == NO_ERR) {
        res = expect_token(p, TK_TT_COLON, obj);
    }
    if (res == NO_ERR) {
        res = member_value(p, obj, nullptr, retQ);
    }
    return res == NO_ERR ? expect_token(p, TK_TT_RBRACE, obj) : res;
}

// A document is one object (RFC 7951): a top-level array or a bare value is refused.
status_t parse_document(jp_t &p, obj_template_t *obj, dlq_hdr_t *retQ) {
    if (!p.lex) {
        tk_reset_chain(p.tkc);
    }
    if (next_typ(p) != TK_TT_LBRACE) {
        tk_token_t *tk = adv(p);
        report(p, tk, ERR_WRONG_TOKEN_TYPE, "a JSON document is one object; it does not start with %s",
               !tk                       ? "nothing"
               : tk->typ == TK_TT_LBRACK ? "an array"
                                         : "a bare value");
        record_obj_error(p, obj, cur_text(p), ERR_WRONG_TOKEN_TYPE);
        return ERR_WRONG_TOKEN_TYPE;
    }
    status_t res = parse_top_object(p, obj, retQ);
    if (res == NO_ERR && next_typ(p) != TK_TT_NONE) {
        adv(p);
        record_obj_error(p, obj, cur_text(p), ERR_EXTRA_NODE);
        res = ERR_EXTRA_NODE;
    }
    return res;
}

void log_start(obj_template_t *obj) {
    log_debug3("\njson_parse_text: %s:%s btyp:%s", or_none(obj_get_mod_name(obj)), or_none(obj_get_name(obj)),
               tk_get_btype_sym(obj_get_basetype(obj)));
}

// The tokens of a chain already cut.
status_t parse_cut_chain(ses_scb_t *scb, xml_msg_hdr_t *msg, obj_template_t *obj, dlq_hdr_t *retQ,
                         const json_parse_sink_t *sink) {
    log_start(obj);
    jp_t p = make_parser(scb, msg);
    p.sink = p.annotate ? nullptr : sink;
    return parse_document(p, obj, retQ);
}

// The values of q after the value after (all of them when it is null), freed.
void free_values_after(dlq_hdr_t *q, val_value_t *after) {
    val_value_t *val = after ? dlq_nextRec(after) : dlq_firstRec<val_value_t>(q);
    while (val) {
        val_value_t *next = dlq_nextRec(val);
        dlq_remove(&val->qhdr);
        val_free_value(val);
        val = next;
    }
}

// A text whose tokens are cut, and held to JSON's rules, as they are read: a large body never
// becomes a chain of millions of tokens, and is walked once. A fault of the text, anywhere in
// it, wins over what the reader saw, as does a failure of the lexer itself (memory).
status_t parse_lexed(ses_scb_t *scb, xml_msg_hdr_t *msg, const xmlChar *text, size_t len, obj_template_t *obj,
                     dlq_hdr_t *retQ, const char *source, const json_parse_sink_t *sink = nullptr) {
    log_start(obj);
    json_lex_t lex(text, len);
    jp_t p = make_parser(scb, msg, source, &lex);
    p.sink = p.annotate ? nullptr : sink;
    val_value_t *before = dlq_lastRec<val_value_t>(retQ);
    const status_t res = parse_document(p, obj, retQ);
    if (text_faulted(p)) {
        const json_text_fault_t *fault = lex.fault();
        report_fault(source, fault->line, fault->col, lex.status(), fault->what);
        // A text that is not JSON yields nothing, though its start was read.
        free_values_after(retQ, before);
    }
    return lex.status() != NO_ERR ? lex.status() : res;
}

// The tokenizer also serves sources that allow more than JSON (single quotes, '+', bare
// words), so the text of a chain it cut is held to JSON's own rules before it is read.
status_t check_text(const xmlChar *text, size_t len, const char *source) {
    json_text_fault_t fault{};
    const status_t res = json_text_check_len(text, len, &fault);
    if (res != NO_ERR) {
        report_fault(source, fault.line, fault.col, res, fault.what);
    }
    return res;
}

// A text starts at line 1, column 1, as an editor shows it.
status_t parse_buffer(const xmlChar *text, obj_template_t *obj, dlq_hdr_t *retQ, boolean top_ok,
                      const char *source) {
    log_debug3("\njson_parse_buffer: %s:%s btyp:%s topok:%s", or_none(obj_get_mod_name(obj)),
               or_none(obj_get_name(obj)), tk_get_btype_sym(obj_get_basetype(obj)),
               top_ok ? "true" : "false");
    const size_t len = std::strlen(to_char(text));
    ses_scb_t *scb = ses_new_internal_scb();
    if (!scb) {
        return ERR_INT_MALLOC_FAILED;
    }
    xml_msg_hdr_t msg;
    xml_msg_init_hdr(&msg);
    msg.top_allowed = top_ok;
    const status_t res = parse_lexed(scb, &msg, text, len, obj, retQ, source);
    xml_msg_clean_hdr(&msg);
    ses_free_scb(scb);
    return res;
}

// A chain handed over is read only when its text can be held to JSON's rules: one set up on
// a JSON buffer, whose text it keeps. A chain not cut yet is read through the lexer, which
// checks the text as it cuts it, and stays empty; the text of one already cut is checked
// first and the chain read as it is. A chain that read a file or a callback no longer has its
// text to check.
status_t parse_chain_text(ses_scb_t *scb, xml_msg_hdr_t *msg, obj_template_t *obj, dlq_hdr_t *retQ) {
    tk_chain_t *tkc = msg->tkc;
    if (tkc->source != TK_SOURCE_JSON || (tkc->flags & TK_FL_LINEREADER) || !tkc->buff) {
        log_debug("\njson_parse_text: the token chain holds no JSON text to check");
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    const json_parse_sink_t *sink = parse_sink && parse_sink->scb == scb ? parse_sink : nullptr;
    const size_t len = std::strlen(to_char(tkc->buff));
    if (dlq_isEmpty(&tkc->tkQ)) {
        return parse_lexed(scb, msg, tkc->buff, len, obj, retQ, nullptr, sink);
    }
    const status_t res = check_text(tkc->buff, len, nullptr);
    return res != NO_ERR ? res : parse_cut_chain(scb, msg, obj, retQ, sink);
}

}  // namespace

status_t json_parse_text(ses_scb_t *scb, xml_msg_hdr_t *msg, obj_template_t *obj, dlq_hdr_t *retQ) {
    if (!scb || !msg || !obj || !retQ || !msg->tkc) {
        return ERR_MISSING_PARAMETER;
    }
    return parse_chain_text(scb, msg, obj, retQ);
}

const json_parse_sink_t *json_parse_set_sink(const json_parse_sink_t *sink) {
    const json_parse_sink_t *before = parse_sink;
    parse_sink = sink;
    return before;
}

status_t json_parse_buffer(const xmlChar *text, obj_template_t *obj, dlq_hdr_t *retQ, boolean top_ok) {
    if (!text || !obj || !retQ) {
        return ERR_MISSING_PARAMETER;
    }
    return parse_buffer(text, obj, retQ, top_ok, nullptr);
}

status_t json_parse_buffer_notop(const xmlChar *text, obj_template_t *obj, dlq_hdr_t *retQ) {
    return json_parse_buffer(text, obj, retQ, false);
}

status_t json_parse_buffer_top(const xmlChar *text, obj_template_t *obj, dlq_hdr_t *retQ) {
    return json_parse_buffer(text, obj, retQ, true);
}

status_t json_parse_object_start(ses_scb_t *scb, xml_msg_hdr_t *msg, obj_template_t *obj,
                                 const xmlChar **modname, const xmlChar **name, xmlChar **copy) {
    if (!scb || !msg || !msg->tkc || !modname || !name || !copy) {
        return ERR_MISSING_PARAMETER;
    }
    jp_t p = make_parser(scb, msg);
    status_t res = expect_token(p, TK_TT_LBRACE, obj);
    member_t m;
    if (res == NO_ERR) {
        res = member_name(p, obj, false, m, true);
    }
    if (res == NO_ERR) {
        *modname = m.modname;
        *name = m.name;
        *copy = m.copy;
        m.copy = nullptr;
    }
    return res;
}

status_t json_parse_value(ses_scb_t *scb, xml_msg_hdr_t *msg, obj_template_t *obj, val_value_t *parent,
                          dlq_hdr_t *retQ) {
    if (!scb || !msg || !msg->tkc || !obj || (!parent && !retQ)) {
        return ERR_MISSING_PARAMETER;
    }
    jp_t p = make_parser(scb, msg);
    return parse_value(p, obj, parent, retQ);
}

namespace {

status_t parse_file(const xmlChar *path, obj_template_t *obj, val_value_t **retval) {
    char *buff = nullptr;
    status_t res = qmx_file_to_buffer(to_char(path), &buff);
    if (res != NO_ERR) {
        log_debug("\njson_parse: load file '%s' failed (%s)\n", to_char(path), status_text(res));
        return res;
    }
    dlq_hdr_t q;
    dlq_createSQue(&q);
    res = parse_buffer(to_xml(buff), obj, &q, false, to_char(path));
    qmx_mem_free(buff);
    if (res != NO_ERR) {
        log_debug("\njson_parse: parse file failed '%s' (%s)", to_char(path), status_text(res));
    } else if (dlq_isEmpty(&q)) {
        res = ERR_OPERATION_FAILED;
    } else if (dlq_count(&q) > 1) {
        log_debug("\njson_parse: file '%s'\nGot more than 1 top-level object (%u)", to_char(path),
                  dlq_count(&q));
    }
    val_value_t *first = res == NO_ERR ? dlq_dequeRec<val_value_t>(&q) : nullptr;
    val_clean_valQ(&q);
    if (first && log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
        log_debug3("\njson_parse: OK for filespec '%s'", to_char(path));
        val_dump_value(first, 0, LOG_DEBUG_DEBUG3);
    }
    if (retval) {
        *retval = first;
    } else {
        val_free_value(first);
    }
    return res;
}

}  // namespace

status_t json_parse_filespec(const xmlChar *filespec, obj_template_t *obj, val_value_t **retval) {
    if (!filespec) {
        return ERR_MISSING_PARAMETER;
    }
    if (retval) {
        *retval = nullptr;
    }
    if (!obj) {
        obj = qmx_get_gen_root();
    }
    if (!obj) {
        return ERR_MISSING_PARAMETER;
    }
    const bool expand = filespec[0] == '~' || filespec[0] == '.' || filespec[0] == '$';
    status_t res = NO_ERR;
    xmlChar *path = expand ? qmx_get_source(filespec, &res) : nullptr;
    if (expand && !path) {
        return res;
    }
    res = parse_file(path ? path : filespec, obj, retval);
    qmx_mem_free(path);
    return res;
}
