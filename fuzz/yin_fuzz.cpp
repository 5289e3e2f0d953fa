// Fuzz target: YIN files read into YANG token chains.
//
// Input: the text of the YIN file (up to its first NUL).
//
// Properties: a chain comes back exactly when the status is 0; it is one statement as the
// YANG parser reads statements (a keyword of the YIN map or a prefixed extension name, at
// most one argument string, then ';' or '{', one or more statements, '}'), each token on the
// line after the one before; a failed conversion leaves nothing allocated.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_util.h"
#include "tk.h"
#include "yinyang.h"

namespace {

std::string private_dir;

bool is_string(const tk_token_t *tk) {
    return tk->typ >= TK_TT_STRING && tk->typ <= TK_TT_SQSTRING;
}

// One statement from tk on; returns the token after it, or null past the end.
const tk_token_t *check_statement(const tk_token_t *tk) {
    FUZZ_CHECK(tk, "a statement where one is due");
    if (tk->typ == TK_TT_TSTRING) {
        FUZZ_CHECK(yin_find_keyword(tk->val), "a keyword comes from the YIN map");
    } else {
        FUZZ_CHECK(tk->typ == TK_TT_MSTRING && tk->prefix, "otherwise an extension with its prefix");
    }
    tk = dlq_nextRec(tk);
    if (tk && is_string(tk)) {
        tk = dlq_nextRec(tk);
    }
    FUZZ_CHECK(tk && (tk->typ == TK_TT_SEMICOL || tk->typ == TK_TT_LBRACE), "';' or '{' ends the head");
    if (tk->typ == TK_TT_SEMICOL) {
        return dlq_nextRec(tk);
    }
    tk = check_statement(dlq_nextRec(tk));
    while (tk && tk->typ != TK_TT_RBRACE) {
        tk = check_statement(tk);
    }
    FUZZ_CHECK(tk, "a block is closed");
    return dlq_nextRec(tk);
}

void check_chain(tk_chain_t *tkc) {
    uint32_t line = 0;
    for (const tk_token_t *tk = dlq_firstRec<tk_token_t>(&tkc->tkQ); tk; tk = dlq_nextRec(tk)) {
        FUZZ_CHECK(tk->linenum == ++line, "one token per line");
    }
    FUZZ_CHECK(tk_cur_is_start(tkc), "the chain stands before its first token");
    FUZZ_CHECK(check_statement(dlq_firstRec<tk_token_t>(&tkc->tkQ)) == nullptr, "the chain is one statement");
}

void cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(private_dir, ec);
    tesk_fuzz::stop_registries();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    tesk_fuzz::start_registries();
    std::string tmpl = (std::filesystem::temp_directory_path() / "tesk-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::abort();
    }
    private_dir = tmpl;
    std::atexit(cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = tesk_fuzz::text_of(data, size);
    const std::string path = private_dir + "/m.yin";
    FILE *fp = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(fp, "the input file is written");
    std::fwrite(text.data(), 1, text.size(), fp);
    std::fclose(fp);

    const int64_t before = tesk_fuzz::counted_in_use();
    status_t res = ERR_OPERATION_FAILED;
    tk_chain_t *tkc = yinyang_convert_token_chain(to_xml(path.c_str()), &res);
    FUZZ_CHECK((tkc != nullptr) == (res == NO_ERR), "a chain exactly when the status is 0");
    if (tkc) {
        check_chain(tkc);
        tk_free_chain(tkc);
    }
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "every counted allocation is given back");
    return 0;
}
