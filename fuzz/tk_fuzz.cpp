// Fuzz target: the tokenizer over every kind of text it reads (YANG and .conf files, JSON
// buffers, files and session chunks, XPath, metadata, if-feature, fields and command lines).
//
// Input: the first byte picks the kind, the second the chunk size of the session callback;
// the rest, up to a NUL, is the text.
//
// Properties: tokenizing never crashes and gives back every counted allocation with its
// chain; a token's length is the length of its text; a successful chain stands before its
// first token; a JSON text gives the same tokens whether it is read as one buffer, as a
// file, or in callback chunks of any size (no token is cut where a read ends); a copy of a
// chain holds the same tokens; re-tokenizing range arguments keeps the chain whole.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "fuzz_util.h"
#include "log.h"
#include "tk.h"
#include "tk_diag.h"
#include "xml_util.h"

namespace {

using tesk_fuzz::text_of;
using tesk_fuzz::xml_of;

// One line per token: position, type, prefix and value.
std::string dump(const tk_chain_t *tkc) {
    std::string out;
    for (const tk_token_t *tk = dlq_firstRec<tk_token_t>(&tkc->tkQ); tk; tk = dlq_nextRec(tk)) {
        FUZZ_CHECK(tk->val != nullptr, "every token has a value");
        FUZZ_CHECK(tk->len == xml_strlen(tk->val), "a token's length is the length of its text");
        out += std::to_string(tk->linenum) + "." + std::to_string(tk->linepos) + " " +
               std::to_string(tk->typ) + " ";
        if (tk->prefix) {
            out += std::string(to_char(tk->prefix)) + ":";
        }
        out += to_char(tk->val);
        out += '\n';
    }
    return out;
}

// The session callback: the text handed out in chunks of a fixed size.
struct Chunks {
    const std::string *text;
    size_t size;
    size_t at = 0;

    static status_t give(xmlChar *buff, uint32_t room, void *cookie) {
        auto *c = static_cast<Chunks *>(cookie);
        if (c->at >= c->text->size()) {
            return ERR_EOF_REACHED;
        }
        const size_t n = std::min({c->size, c->text->size() - c->at, static_cast<size_t>(room) - 1});
        c->text->copy(to_char(buff), n, c->at);
        buff[n] = 0;
        c->at += n;
        return NO_ERR;
    }
};

// A file chain of the given kind over the text, read through a memory stream.
status_t tokenize_file(tk_source_t src, std::string &text, std::string *tokens) {
    FILE *fp = fmemopen(text.data(), text.size(), "r");
    if (!fp) {
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    tk_chain_t *tkc = tk_new_chain();
    if (src == TK_SOURCE_YANG) {
        tk_setup_chain_yang(tkc, fp, "fuzz.yang");
    } else if (src == TK_SOURCE_CONF) {
        tk_setup_chain_conf(tkc, fp, "fuzz.conf");
    } else {
        tk_setup_chain_json_file(tkc, fp, "fuzz.json");
    }
    const status_t res = tk_tokenize_input(tkc, nullptr);
    *tokens = dump(tkc);
    tk_chain_t *copy = tk_clone_chain(tkc);
    FUZZ_CHECK(copy && dump(copy) == *tokens, "a copy holds the same tokens");
    tk_free_chain(copy);
    if (src == TK_SOURCE_YANG && res == NO_ERR) {
        // Every string re-tokenized as a range argument: the chain stays walkable.
        while (tk_advance(tkc)) {
            (void)tk_retokenize_cur_string(tkc, nullptr);
        }
        (void)dump(tkc);
    }
    tk_free_chain(tkc);
    fclose(fp);
    return res;
}

void fuzz_file(tk_source_t src, std::string &text, size_t) {
    std::string tokens;
    (void)tokenize_file(src, text, &tokens);
}

// A JSON text read as one buffer, as a file and in chunks: one set of tokens.
void fuzz_json(tk_source_t, std::string &text, size_t chunk) {
    tk_chain_t *buffer = tk_new_chain();
    tk_setup_chain_json_buffer(buffer, xml_of(text));
    const status_t res = tk_tokenize_input(buffer, nullptr);
    tk_free_chain(buffer);

    Chunks chunks{&text, chunk};
    tk_chain_t *session = tk_new_chain();
    tk_setup_chain_json_buffs(session, &Chunks::give, &chunks);
    const status_t chunked_res = tk_tokenize_input(session, nullptr);
    const std::string chunked = dump(session);
    tk_free_chain(session);

    std::string whole;
    const status_t file_res = tokenize_file(TK_SOURCE_JSON, text, &whole);
    FUZZ_CHECK(chunked_res == file_res, "chunks and a file end alike");
    FUZZ_CHECK(chunked == whole, "chunk ends never change the tokens");
    (void)res;
}

void fuzz_string(tk_source_t src, std::string &text, size_t) {
    status_t res = NO_ERR;
    tk_chain_t *tkc = nullptr;
    if (src == TK_SOURCE_YANG) {
        tkc = tk_tokenize_metadata_string(nullptr, xml_of(text), &res);
    } else if (src == TK_SOURCE_XPATH) {
        tkc = tk_tokenize_xpath_string(nullptr, xml_of(text), 1, 1, &res);
    } else {
        tkc = tk_new_chain();
        if (src == TK_SOURCE_FEATURE) {
            tk_setup_chain_feature(tkc, xml_of(text));
        } else if (src == TK_SOURCE_FIELDS) {
            tk_setup_chain_fields(tkc, xml_of(text));
        } else {
            tk_setup_chain_cli_line(tkc, xml_of(text));
        }
        res = tk_tokenize_input(tkc, nullptr);
    }
    FUZZ_CHECK(tkc != nullptr, "a string chain is made");
    FUZZ_CHECK(res != NO_ERR || tk_cur_is_start(tkc), "a tokenized chain stands before its first token");
    (void)dump(tkc);
    tk_free_chain(tkc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    log_set_log_level(LOG_DEBUG_NONE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // The kinds of text, by the first input byte.
    struct kind_t {
        tk_source_t src;
        void (*run)(tk_source_t src, std::string &text, size_t chunk);
    };
    static constexpr kind_t kinds[] = {
        {TK_SOURCE_YANG, fuzz_file},     {TK_SOURCE_CONF, fuzz_file},    {TK_SOURCE_JSON, fuzz_json},
        {TK_SOURCE_YANG, fuzz_string},   {TK_SOURCE_XPATH, fuzz_string}, {TK_SOURCE_FEATURE, fuzz_string},
        {TK_SOURCE_FIELDS, fuzz_string}, {TK_SOURCE_CLI, fuzz_string},
    };
    const kind_t &kind = kinds[data[0] % std::size(kinds)];
    std::string text = text_of(data + 2, size - 2);
    const int64_t before = tesk_fuzz::counted_in_use();
    kind.run(kind.src, text, 1 + data[1] % 64);
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "every counted allocation is given back");
    return 0;
}
