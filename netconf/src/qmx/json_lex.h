#pragma once
// Tokens of a JSON text cut as the reader asks for them, into a small ring of token records
// that the reader's look-ahead walks over: a large body is never held as a chain of millions
// of tokens beside its text. The text must have passed json_text_check (json_text.h), so
// its strings, escapes, numbers and words are known good here; the tokens come out as the
// tokenizer makes them of a JSON buffer (tk.h): the same kinds and values, so the reader
// treats both sources alike.
//
// A token stays valid until JSON_LEX_RING - 1 further tokens are read past it. Its place
// (line, column) is worked out only when a fault is told: a body is often one long line.

#include <cstddef>
#include <cstdint>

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

class json_lex_t {
public:
    // text is NUL-terminated and outlives the lexer.
    explicit json_lex_t(const xmlChar *text);
    // The same, with the text's length up to its NUL known.
    json_lex_t(const xmlChar *text, size_t len);
    ~json_lex_t();
    json_lex_t(const json_lex_t &) = delete;
    json_lex_t &operator=(const json_lex_t &) = delete;

    // The next token as the current one; null past the last (or when out of memory, which
    // status() then tells).
    tk_token_t *advance();
    // The current token; null before the first and past the last.
    tk_token_t *current() const;
    // The token k places after the current one (k from 1 to JSON_LEX_RING - 1); null past the
    // last.
    const tk_token_t *ahead(uint32_t k);
    status_t status() const { return res_; }

    // Where a token of this lexer (one still in the ring) starts; false for any other token.
    bool place_of(const tk_token_t *tk, json_lex_at_t *at) const;
    // The line and column of a place, counted as the tokenizer counts them.
    static void line_col(const json_lex_at_t &at, uint32_t *line, uint32_t *col);
    // The place where the text stops being read: the next token's start.
    json_lex_at_t here() const { return json_lex_at_t{p_, line_start_, line_}; }

private:
    struct slot_t {
        tk_token_t tk;
        json_lex_at_t at;
        xmlChar *buf = nullptr;  // owned: the value of a string or number
        size_t cap = 0;
    };
    // Cuts the next token of the text into slot s; false at the end (or on a failure).
    bool lex(slot_t &s);
    bool set_text(slot_t &s, const xmlChar *from, size_t len, tk_type_t typ);
    bool lex_string(slot_t &s);
    bool lex_number(slot_t &s);
    bool lex_word(slot_t &s);
    bool reserve(slot_t &s, size_t len);

    const xmlChar *p_;
    const xmlChar *end_;
    const xmlChar *line_start_;
    uint32_t line_ = 1;
    slot_t ring_[JSON_LEX_RING];
    uint32_t cur_ = 0;    // the ring index of the current token
    uint32_t ready_ = 0;  // tokens cut ahead of the current one
    bool started_ = false;
    bool at_end_ = false;  // the current position is past the last token
    status_t res_ = NO_ERR;
};
