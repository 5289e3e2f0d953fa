#include "json_lex.h"

#include <cstdint>
#include <cstring>

#include "qmx_mem.h"
#include "tk_text.h"

namespace {

using tk_text::is_digit;

// The tokenizer's longest decimal and real numbers; a longer one becomes an unquoted string,
// which no value takes.
constexpr ptrdiff_t MAX_DNUM = 20;
constexpr ptrdiff_t MAX_RNUM = 255;

tk_type_t punctuation(xmlChar c) {
    switch (c) {
        case '{':
            return TK_TT_LBRACE;
        case '}':
            return TK_TT_RBRACE;
        case '[':
            return TK_TT_LBRACK;
        case ']':
            return TK_TT_RBRACK;
        case ',':
            return TK_TT_COMMA;
        case ':':
            return TK_TT_COLON;
        default:
            return TK_TT_NONE;
    }
}

const xmlChar *punctuation_text(tk_type_t typ) {
    switch (typ) {
        case TK_TT_LBRACE:
            return to_xml("{");
        case TK_TT_RBRACE:
            return to_xml("}");
        case TK_TT_LBRACK:
            return to_xml("[");
        case TK_TT_RBRACK:
            return to_xml("]");
        case TK_TT_COMMA:
            return to_xml(",");
        default:
            return to_xml(":");
    }
}

}  // namespace

json_lex_t::json_lex_t(const xmlChar *text) : json_lex_t(text, std::strlen(to_char(text))) {}

json_lex_t::json_lex_t(const xmlChar *text, size_t len)
    : scan_{text, text + len, text, 1, &fault_, false}, text_end_(text + len) {
    for (slot_t &s : ring_) {
        std::memset(&s.tk, 0, sizeof s.tk);
    }
}

json_lex_t::~json_lex_t() {
    for (slot_t &s : ring_) {
        qmx_mem_free(s.buf);
    }
}

bool json_lex_t::reserve(slot_t &s, size_t len) {
    if (len < s.cap) {
        return true;
    }
    // Grown by doubling, so that a slot settles at the longest value it has carried.
    size_t cap = s.cap ? s.cap : 64;
    while (cap <= len) {
        cap *= 2;
    }
    auto *buf = static_cast<xmlChar *>(qmx_mem_alloc(cap));
    if (!buf) {
        res_ = ERR_INT_MALLOC_FAILED;
        return false;
    }
    qmx_mem_free(s.buf);
    s.buf = buf;
    s.cap = cap;
    return true;
}

bool json_lex_t::set_text(slot_t &s, const xmlChar *from, size_t len, tk_type_t typ) {
    if (!reserve(s, len)) {
        return false;
    }
    std::memcpy(s.buf, from, len);
    s.buf[len] = 0;
    s.tk.typ = typ;
    s.tk.val = s.buf;
    s.tk.len = static_cast<uint32_t>(len);
    return true;
}

// The string's text was checked: every escape is one JSON defines, and the scan stands past
// its closing quote. Most strings hold no escape and are their own value.
bool json_lex_t::cut_string(slot_t &s, const xmlChar *start) {
    const size_t len = static_cast<size_t>(scan_.p - start) - 2;
    if (!scan_.escaped) {
        return set_text(s, start + 1, len, TK_TT_QSTRING);
    }
    if (!reserve(s, len)) {
        return false;
    }
    size_t used = 0;
    xmlChar bad = 0;
    if (!tk_text::json_value(start + 1, len, s.buf, &used, &bad)) {
        res_ = ERR_INVALID_VALUE;
        return false;
    }
    s.tk.typ = TK_TT_QSTRING;
    s.tk.val = s.buf;
    s.tk.len = static_cast<uint32_t>(used);
    return true;
}

// As the tokenizer cuts a number: a decimal, a real with a fraction, and anything with an
// exponent or too many digits as an unquoted string.
bool json_lex_t::cut_number(slot_t &s, const xmlChar *start) {
    tk_type_t typ = TK_TT_DNUM;
    for (const xmlChar *q = start; q < scan_.p; q++) {
        if (*q == 'e' || *q == 'E') {
            typ = TK_TT_STRING;
            break;
        }
        if (*q == '.') {
            typ = TK_TT_RNUM;
        }
    }
    const ptrdiff_t len = scan_.p - start;
    if (len > (typ == TK_TT_RNUM ? MAX_RNUM : MAX_DNUM)) {
        typ = TK_TT_STRING;
    }
    return set_text(s, start, static_cast<size_t>(len), typ);
}

namespace {

void skip_blanks(json_text_scan_t &s) {
    const xmlChar *q = s.p;
    // Every byte of JSON's whitespace is at most a space; a body often has none at all.
    while (q < s.end && *q <= ' ' && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n')) {
        if (*q == '\n') {
            s.line++;
            s.line_start = q + 1;
        }
        q++;
    }
    s.p = q;
}

// Whether a[0, n) and b[0, n) hold the same bytes: a member's name, mostly short, compared
// in two overlapping words rather than through a call.
template <typename Word>
bool same_words(const xmlChar *a, const xmlChar *b, size_t n) {
    Word a0 = 0;
    Word a1 = 0;
    Word b0 = 0;
    Word b1 = 0;
    std::memcpy(&a0, a, sizeof(Word));
    std::memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
    std::memcpy(&b0, b, sizeof(Word));
    std::memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

bool same_bytes(const xmlChar *a, const xmlChar *b, size_t n) {
    if (n > 16) {
        return std::memcmp(a, b, n) == 0;
    }
    if (n >= 8) {
        return same_words<uint64_t>(a, b, n);
    }
    if (n >= 4) {
        return same_words<uint32_t>(a, b, n);
    }
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// The string token at s.p checked and passed; false for one with an escape, or a fault.
// Most are a plain run of ASCII up to their closing quote, which needs no more check.
bool plain_string(json_text_scan_t &s, const xmlChar **text, uint32_t *len) {
    const xmlChar *start = s.p;
    if (*start != '"') {
        return false;
    }
    if (const xmlChar *run = json_text_plain_run(start + 1, s.end); *run == '"') {
        *text = start + 1;
        *len = static_cast<uint32_t>(run - start - 1);
        s.p = run + 1;
        return true;
    }
    if (json_text_check_token(s) != NO_ERR || s.escaped) {
        return false;
    }
    *text = start + 1;
    *len = static_cast<uint32_t>(s.p - start - 2);
    return true;
}

// The simple value at s.p checked and passed, typed as cut_number and lex type its token;
// false for a value no token of a number, string or word would carry as one.
bool plain_value(json_text_scan_t &s, json_lex_member_t *m) {
    const xmlChar c = *s.p;
    if (c == '"') {
        m->typ = TK_TT_QSTRING;
        return plain_string(s, &m->value, &m->value_len);
    }
    const xmlChar *start = s.p;
    if (!(c == '-' || is_digit(c) || tk_text::is_alpha(c)) || json_text_check_token(s) != NO_ERR) {
        return false;
    }
    m->value = start;
    m->value_len = static_cast<uint32_t>(s.p - start);
    if (tk_text::is_alpha(c)) {
        m->typ = TK_TT_TSTRING;  // the check lets only true, false and null through
        return true;
    }
    m->typ = TK_TT_DNUM;
    for (const xmlChar *q = start; q < s.p; q++) {
        if (*q == 'e' || *q == 'E') {
            return false;
        }
        if (*q == '.') {
            m->typ = TK_TT_RNUM;
        }
    }
    return s.p - start <= (m->typ == TK_TT_RNUM ? MAX_RNUM : MAX_DNUM);
}

}  // namespace

json_text_scan_t json_lex_t::scan_at(const json_lex_at_t &at) const {
    json_text_scan_t s{};
    s.p = at.at;
    s.line_start = at.line_start;
    s.line = at.line;
    s.end = text_end_;
    return s;
}

void json_lex_t::skip_whitespace() {
    skip_blanks(scan_);
}

bool json_lex_t::plain_member(const json_lex_at_t &from, json_lex_member_t *m, const xmlChar *expect,
                              uint32_t expect_len) const {
    if (ready_ > 0 || at_end_ || res_ != NO_ERR) {
        return false;
    }
    // A scan of its own, so that nothing moves; a fault found in it is found again, and told,
    // when the tokens read the member.
    json_text_scan_t s = scan_at(from);
    s.fault = &member_fault_;
    skip_blanks(s);
    m->at = json_lex_at_t{s.p, s.line_start, s.line};
    // The names of a list's entries repeat: one as expected is a plain string already.
    m->expected = expect && s.p[0] == '"' && static_cast<size_t>(s.end - s.p) > expect_len + 1 &&
                  same_bytes(s.p + 1, expect, expect_len) && s.p[expect_len + 1] == '"';
    if (m->expected) {
        m->name = s.p + 1;
        m->name_len = expect_len;
        s.p += expect_len + 2;
    } else if (!plain_string(s, &m->name, &m->name_len)) {
        return false;
    }
    skip_blanks(s);
    if (*s.p != ':') {
        return false;
    }
    ++s.p;
    skip_blanks(s);
    if (!plain_value(s, m)) {
        return false;
    }
    skip_blanks(s);
    if (*s.p != ',' && *s.p != '}') {
        return false;
    }
    m->last = *s.p == '}';
    ++s.p;
    m->next = json_lex_at_t{s.p, s.line_start, s.line};
    return true;
}

bool json_lex_t::take_object_start() {
    if (ready_ > 0 || at_end_ || res_ != NO_ERR) {
        return false;
    }
    json_text_scan_t s = scan_at(here());
    skip_blanks(s);
    if (*s.p != ',') {
        return false;
    }
    ++s.p;
    skip_blanks(s);
    if (*s.p != '{') {
        return false;
    }
    scan_.p = s.p + 1;
    scan_.line_start = s.line_start;
    scan_.line = s.line;
    return true;
}

void json_lex_t::take_members(const json_lex_at_t &next) {
    scan_.p = next.at;
    scan_.line_start = next.line_start;
    scan_.line = next.line;
}

bool json_lex_t::lex(slot_t &s) {
    skip_whitespace();
    if (scan_.p >= scan_.end || res_ != NO_ERR) {
        return false;
    }
    s.at = here();
    const xmlChar *start = scan_.p;
    const xmlChar c = *start;
    if (const tk_type_t typ = punctuation(c); typ != TK_TT_NONE) {
        scan_.p++;
        s.tk.typ = typ;
        s.tk.val = const_cast<xmlChar *>(punctuation_text(typ));
        s.tk.len = 1;
        return true;
    }
    if (const status_t res = json_text_check_token(scan_); res != NO_ERR) {
        res_ = res;
        faulted_ = true;
        return false;
    }
    if (c == '"') {
        return cut_string(s, start);
    }
    if (c == '-' || is_digit(c)) {
        return cut_number(s, start);
    }
    // The check lets no other word through than true, false and null.
    return set_text(s, start, static_cast<size_t>(scan_.p - start), TK_TT_TSTRING);
}

status_t json_lex_t::check_rest() {
    if (res_ == NO_ERR && !rest_checked_) {
        rest_checked_ = true;
        json_text_scan_t rest = scan_;
        res_ = json_text_check_rest(rest);
        faulted_ = res_ != NO_ERR;
    }
    return res_;
}

tk_token_t *json_lex_t::advance_cut() {
    if (at_end_) {
        return nullptr;
    }
    const uint32_t next = started_ ? (cur_ + 1) % JSON_LEX_RING : cur_;
    if (ready_ > 0) {
        ready_--;
    } else if (!lex(ring_[next])) {
        at_end_ = true;
        return nullptr;
    }
    started_ = true;
    cur_ = next;
    return &ring_[cur_].tk;
}

tk_token_t *json_lex_t::current() const {
    return started_ && !at_end_ ? const_cast<tk_token_t *>(&ring_[cur_].tk) : nullptr;
}

const tk_token_t *json_lex_t::ahead_cut(uint32_t k) {
    if (at_end_ || k == 0 || k >= JSON_LEX_RING) {
        return nullptr;
    }
    // Before the first token, the first one read is the one ahead.
    const uint32_t base = started_ ? cur_ : (cur_ + JSON_LEX_RING - 1) % JSON_LEX_RING;
    while (ready_ < k) {
        if (!lex(ring_[(base + ready_ + 1) % JSON_LEX_RING])) {
            return nullptr;
        }
        ready_++;
    }
    return &ring_[(base + k) % JSON_LEX_RING].tk;
}

bool json_lex_t::place_of(const tk_token_t *tk, json_lex_at_t *at) const {
    // Asked for every member name: the slot is found from the address, not by a walk.
    const auto first = reinterpret_cast<uintptr_t>(&ring_[0]);
    const auto addr = reinterpret_cast<uintptr_t>(tk);
    if (addr < first || addr >= first + sizeof ring_) {
        return false;
    }
    const slot_t &s = ring_[(addr - first) / sizeof(slot_t)];
    if (&s.tk != tk) {
        return false;
    }
    *at = s.at;
    return true;
}

void json_lex_t::line_col(const json_lex_at_t &at, uint32_t *line, uint32_t *col) {
    *line = at.line;
    *col = at.at ? 1 + tk_text::span_width(at.line_start, at.at) : 1;
}
