#pragma once
// Tokens of a JSON text cut as the reader asks for them, into a small ring of token records
// that the reader's look-ahead walks over: a large body is never held as a chain of millions
// of tokens beside its text. Each token is held to JSON's rules as it is cut
// (json_text_check_token, json_text.h), so the text is walked once: the lexer stops at the
// first fault and keeps it with its place. The tokens come out as the tokenizer makes them of
// a JSON buffer (tk.h): the same kinds and values, so the reader treats both sources alike.
//
// A token stays valid until JSON_LEX_RING - 1 further tokens are read past it. Its place
// (line, column) is worked out only when a fault is told: a body is often one long line.

#include <cstddef>
#include <cstdint>

#include "json_text.h"
#include "procdefs.h"
#include "status.h"
#include "tk.h"

// Token records the lexer keeps: the current one and the reader's longest look-ahead ("[",
// "null", "]"), with room to spare.
inline constexpr uint32_t JSON_LEX_RING = 8;

// Where a token starts, enough to tell its line and column later.
struct json_lex_at_t {
    const xmlChar *at = nullptr;
    const xmlChar *line_start = nullptr;
    uint32_t line = 0;
};

// A member of an object as plain_member reads it straight from the text: "name": value and
// the "," or "}" after it. The name and the value point into the text (not NUL-terminated).
struct json_lex_member_t {
    const xmlChar *name;
    uint32_t name_len;
    const xmlChar *value;  // a string's content, a number's or a word's text
    uint32_t value_len;
    tk_type_t typ;       // as a token of the value would be: TK_TT_QSTRING, _DNUM, _RNUM or _TSTRING
    bool last;           // "}" follows it, else ","
    bool expected;       // the name is the one expected
    json_lex_at_t at;    // of the name
    json_lex_at_t next;  // past the "," or "}"
};

class json_lex_t {
public:
    // text is NUL-terminated and outlives the lexer.
    explicit json_lex_t(const xmlChar *text);
    // The same, with the text's length up to its NUL known.
    json_lex_t(const xmlChar *text, size_t len);
    ~json_lex_t();
    json_lex_t(const json_lex_t &) = delete;
    json_lex_t &operator=(const json_lex_t &) = delete;

    // The next token as the current one; null past the last (or at a fault of the text, or
    // when out of memory, which status() then tells). Most tokens were cut by a look-ahead
    // already: taking one is a step in the ring.
    tk_token_t *advance() {
        if (started_ && ready_ > 0) {
            ready_--;
            cur_ = (cur_ + 1) % JSON_LEX_RING;
            return &ring_[cur_].tk;
        }
        return advance_cut();
    }
    // The current token; null before the first and past the last.
    tk_token_t *current() const;
    // The token k places after the current one (k from 1 to JSON_LEX_RING - 1); null past the
    // last.
    const tk_token_t *ahead(uint32_t k) {
        if (started_ && k >= 1 && k <= ready_) {
            return &ring_[(cur_ + k) % JSON_LEX_RING].tk;
        }
        return ahead_cut(k);
    }
    status_t status() const { return res_; }
    // The fault of the text the lexer stopped at; null when it found none.
    const json_text_fault_t *fault() const { return faulted_ ? &fault_ : nullptr; }
    // The text not cut yet held to JSON's rules too (json_text_check_rest), once: a reader
    // that stops at a fault of the structure learns whether a fault of the text lies behind
    // it, which then wins. NO_ERR, or the fault's status (which status() then tells).
    status_t check_rest();

    // The member that starts at from (the reading position, here(), or the next of a member
    // read before it: a run of members is read without moving the position between them),
    // read without cutting its tokens, where no token is cut ahead: a large body is mostly
    // members of a plain name and a plain value, four tokens each otherwise. Only a member
    // whose name is a string without escapes, whose value is such a string, a number without
    // an exponent that a token would carry as a number, or true, false or null, and that ","
    // or "}" follows, each held to JSON's rules as a token is; false for any other text (and
    // where a fault lies in it), which the tokens then read as ever. Nothing is taken until
    // take_members. expect (expect_len bytes, none when null): a name the caller knows to be a
    // plain string's, taken as it stands where the text holds it in quotes, without its check
    // (m->expected tells).
    bool plain_member(const json_lex_at_t &from, json_lex_member_t *m, const xmlChar *expect = nullptr,
                      uint32_t expect_len = 0) const;
    // Takes a "," and a "{" at the reading position, straight from the text, where no token is
    // cut ahead (an array's next element an object); false, with nothing taken, for any other
    // text. The current token is left as it was.
    bool take_object_start();
    // Moves the reading position to next, the next of a member plain_member read (and of the
    // run before it). The current token is left as it was: the next one read is the one after
    // the member.
    void take_members(const json_lex_at_t &next);

    // Where a token of this lexer (one still in the ring) starts; false for any other token.
    bool place_of(const tk_token_t *tk, json_lex_at_t *at) const;
    // The line and column of a place, counted as the tokenizer counts them.
    static void line_col(const json_lex_at_t &at, uint32_t *line, uint32_t *col);
    // The place where the text stops being read: the next token's start.
    json_lex_at_t here() const { return json_lex_at_t{scan_.p, scan_.line_start, scan_.line}; }

private:
    // A scan of the text from at, apart from the reading position.
    json_text_scan_t scan_at(const json_lex_at_t &at) const;
    struct slot_t {
        tk_token_t tk;
        json_lex_at_t at;
        xmlChar *buf = nullptr;  // owned: the value of a string or number
        size_t cap = 0;
    };
    // advance and ahead where a token is still to be cut.
    tk_token_t *advance_cut();
    const tk_token_t *ahead_cut(uint32_t k);
    // Cuts the next token of the text into slot s; false at the end (or on a failure).
    bool lex(slot_t &s);
    void skip_whitespace();
    bool set_text(slot_t &s, const xmlChar *from, size_t len, tk_type_t typ);
    // The checked token from start to the scan position cut into slot s.
    bool cut_string(slot_t &s, const xmlChar *start);
    bool cut_number(slot_t &s, const xmlChar *start);
    bool reserve(slot_t &s, size_t len);

    json_text_fault_t fault_{};
    mutable json_text_fault_t member_fault_{};  // where plain_member's checks write theirs
    json_text_scan_t scan_;                     // its p: the next token's start, or whitespace before it
    const xmlChar *text_end_;                   // scan_.end, apart
    bool faulted_ = false;
    bool rest_checked_ = false;
    slot_t ring_[JSON_LEX_RING];
    uint32_t cur_ = 0;    // the ring index of the current token
    uint32_t ready_ = 0;  // tokens cut ahead of the current one
    bool started_ = false;
    bool at_end_ = false;  // the current position is past the last token
    status_t res_ = NO_ERR;
};
