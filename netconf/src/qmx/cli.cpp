#include "cli.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "log.h"
#include "qmx_mem.h"
#include "xml_util.h"

namespace {

bool is_blank(char ch) {
    return std::isspace(static_cast<unsigned char>(ch)) != 0;
}

cli_rawparm_t *new_rawparm(const char *name, boolean hasvalue, boolean islist) {
    if (!name) {
        return nullptr;
    }
    auto *parm = static_cast<cli_rawparm_t *>(qmx_mem_zalloc(sizeof(cli_rawparm_t)));
    if (!parm) {
        return nullptr;
    }
    parm->name = name;
    parm->hasvalue = hasvalue;
    parm->islist = islist;
    return parm;
}

// Length of the part of a white-space-holding argument that stays unquoted: the name and
// "=" when only blanks separate them, else the name and the white space after it.
size_t unquoted_prefix(std::string_view arg) {
    size_t name_end = 0;
    while (name_end < arg.size() && !is_blank(arg[name_end]) && arg[name_end] != '=') {
        ++name_end;
    }
    size_t pos = name_end;
    while (pos < arg.size() && is_blank(arg[pos])) {
        ++pos;
    }
    if (pos < arg.size() && arg[pos] == '=') {
        return pos + 1;
    }
    return pos;
}

bool needs_quotes(std::string_view arg) {
    bool has_blank = false;
    bool has_text = false;
    for (char ch : arg) {
        (is_blank(ch) ? has_blank : has_text) = true;
    }
    return has_blank && has_text;
}

char *append_arg(char *out, std::string_view arg, int32_t mode) {
    if (mode == 2 || !needs_quotes(arg)) {
        return std::copy(arg.begin(), arg.end(), out);
    }
    size_t keep = is_blank(arg.front()) ? 0 : unquoted_prefix(arg);
    out = std::copy(arg.begin(), arg.begin() + static_cast<ptrdiff_t>(keep), out);
    *out++ = '"';
    out = std::copy(arg.begin() + static_cast<ptrdiff_t>(keep), arg.end(), out);
    *out++ = '"';
    return out;
}

void log_raw_args(int argc, char *argv[]) {
    if (log_get_debug_level() < LOG_DEBUG_DEBUG2) {
        return;
    }
    log_debug2("\nCLI bootstrap: input parameters:");
    for (int i = 0; i < argc; ++i) {
        log_debug2("\n   arg%d: '%s'", i, argv[i] ? argv[i] : "");
    }
}

cli_rawparm_t *find_rawparm_n(std::string_view name, dlq_hdr_t *parmQ) {
    for (auto *parm = dlq_firstRec<cli_rawparm_t>(parmQ); parm; parm = dlq_nextRec(parm)) {
        if (name == parm->name) {
            return parm;
        }
    }
    return nullptr;
}

// Reads one value starting at *pos (white space already skipped); a quoted value loses
// its quotes.
std::string_view read_value(const char *buff, size_t len, size_t *pos) {
    size_t start = *pos;
    if (start < len && buff[start] == '"') {
        ++start;
        size_t end = start;
        while (end < len && buff[end] != '"') {
            ++end;
        }
        *pos = end < len ? end + 1 : end;
        return {buff + start, end - start};
    }
    size_t end = start;
    while (end < len && !is_blank(buff[end])) {
        ++end;
    }
    *pos = end;
    return {buff + start, end - start};
}

status_t store_value(cli_rawparm_t *parm, std::string_view value) {
    qmx_mem_free(parm->value);
    parm->value = nullptr;
    qmx_free_list(parm->list);
    parm->list = nullptr;
    parm->value = xml_ch_strndup(value.data(), static_cast<uint32_t>(value.size()));
    if (!parm->value) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (!parm->islist) {
        return NO_ERR;
    }
    parm->list = qmx_new_list(QMX_BT_SLIST);
    if (!parm->list) {
        return ERR_INT_MALLOC_FAILED;
    }
    log_debug2("\n%s: parm (%p) is xsdlist '%s'", "cli_parse_raw", static_cast<void *>(parm), parm->value);
    return qmx_set_list(QMX_BT_SLIST, to_xml(parm->value), parm->list);
}

size_t skip_blanks(const char *buff, size_t len, size_t pos) {
    while (pos < len && is_blank(buff[pos])) {
        ++pos;
    }
    return pos;
}

// One parameter (and its value) starting at *pos.
status_t scan_one(const char *buff, size_t len, size_t *pos, dlq_hdr_t *rawparmQ) {
    size_t cur = *pos;
    for (int dash = 0; dash < 2 && cur < len && buff[cur] == '-'; ++dash) {
        ++cur;
    }
    if (cur == len && cur > *pos) {
        return ERR_WRONG_LENGTH;
    }
    size_t name_start = cur;
    while (cur < len && buff[cur] != '=' && !is_blank(buff[cur])) {
        ++cur;
    }
    cli_rawparm_t *parm = find_rawparm_n({buff + name_start, cur - name_start}, rawparmQ);
    bool by_equals = cur < len && buff[cur] == '=';
    if (parm) {
        ++parm->count;
    }
    if (by_equals) {
        ++cur;
    }
    bool takes_value = by_equals || (parm && parm->hasvalue);
    if (!takes_value) {
        *pos = cur;
        return NO_ERR;
    }
    cur = skip_blanks(buff, len, cur);
    if (parm && cur == len) {
        *pos = cur;
        return ERR_INVALID_VALUE;
    }
    std::string_view value = read_value(buff, len, &cur);
    *pos = cur;
    return parm ? store_value(parm, value) : NO_ERR;
}

}  // namespace

cli_rawparm_t *cli_new_rawparm(const char *name, boolean islist) {
    return new_rawparm(name, TRUE, islist);
}

cli_rawparm_t *cli_new_empty_rawparm(const char *name) {
    return new_rawparm(name, FALSE, FALSE);
}

void cli_free_rawparm(cli_rawparm_t *parm) {
    if (!parm) {
        return;
    }
    qmx_mem_free(parm->value);
    qmx_free_list(parm->list);
    qmx_mem_free(parm);
}

void cli_clean_rawparmQ(dlq_hdr_t *parmQ) {
    QMX_VOID_IF_MISSING(!parmQ);
    while (auto *parm = dlq_dequeRec<cli_rawparm_t>(parmQ)) {
        cli_free_rawparm(parm);
    }
}

cli_rawparm_t *cli_find_rawparm(const char *name, dlq_hdr_t *parmQ) {
    QMX_RET_IF_MISSING(!name || !parmQ, nullptr);
    return find_rawparm_n(name, parmQ);
}

char *copy_argv_to_buffer(int argc, char *argv[], int32_t mode, uint32_t *len, status_t *res) {
    QMX_RET_IF_MISSING(!argv || !len || !res, nullptr);
    *len = 0;
    if (mode != 1 && mode != 2) {
        QMX_INTERNAL_ERROR();
        *res = ERR_INT_INVALID_VALUE;
        return nullptr;
    }
    size_t extra = mode == 1 ? 3 : 1;
    size_t total = 1;
    for (int i = 1; i < argc; ++i) {
        total += (argv[i] ? std::strlen(argv[i]) : 0) + extra;
    }
    auto *buff = static_cast<char *>(qmx_mem_alloc(total));
    if (!buff) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    char *out = buff;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            *out++ = ' ';
        }
        out = append_arg(out, argv[i] ? argv[i] : "", mode);
    }
    *out = '\0';
    *len = static_cast<uint32_t>(out - buff);
    *res = NO_ERR;
    return buff;
}

status_t cli_parse_raw(int argc, char *argv[], dlq_hdr_t *rawparmQ) {
    QMX_RET_IF_MISSING(!argv || !rawparmQ, ERR_MISSING_PARAMETER);
    if (dlq_isEmpty(rawparmQ) || argc < 2) {
        return NO_ERR;
    }
    log_raw_args(argc, argv);
    uint32_t len = 0;
    status_t res = NO_ERR;
    char *buff = copy_argv_to_buffer(argc, argv, 1, &len, &res);
    if (!buff) {
        return res;
    }
    size_t pos = skip_blanks(buff, len, 0);
    while (res == NO_ERR && pos < len) {
        res = scan_one(buff, len, &pos, rawparmQ);
        pos = skip_blanks(buff, len, pos);
    }
    qmx_mem_free(buff);
    return res;
}
