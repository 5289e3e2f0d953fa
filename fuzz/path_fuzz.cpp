// Fuzz target: file specifications and names that come from users, files and servers:
// '~', '$VAR', './' and relative expansion, temporary names, ':' separated search-path lists
// and search-path specs.
//
// Input: up to three lines. The first is the file name as given (also read as a path list and
// as a search-path root); the second and third, when present, are a temporary base name and
// extension, the second also a search-path subfolder.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_util.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmxmod.h"

namespace {

using tesk_fuzz::view_of;
using tesk_fuzz::xml_of;

// Fixed surroundings, so every expansion has one right answer.
constexpr const char *kHome = "/fuzz-home";
constexpr const char *kVarName = "TESK_FUZZ_ROOT";
constexpr const char *kVarValue = "/fuzz-root";
constexpr const char *kEmptyVarName = "TESK_FUZZ_EMPTY";

std::string private_tmp;  // TMPDIR of this run, removed at exit
std::string cwd;

void remove_private_tmp() {
    qmxmod_cleanup();
    std::error_code ec;
    std::filesystem::remove_all(private_tmp, ec);
}

bool is_sep(char ch) {
    return ch == '/' || ch == '\\';
}

// The '$NAME' or '~user' word after the first character, up to the first separator.
std::string_view word_after_first(std::string_view spec) {
    size_t end = 1;
    while (end < spec.size() && !is_sep(spec[end])) {
        ++end;
    }
    return spec.substr(1, end - 1);
}

void check_variable(std::string_view spec, std::string_view out, status_t res) {
    std::string name(word_after_first(spec));
    std::string_view rest = spec.substr(1 + name.size());
    const char *value = name.empty() || name.size() > QMXMOD_MAX_ENVVAR_NAME ? nullptr : getenv(name.c_str());
    if ((!value || !*value) && name == "HOME") {
        value = kHome;
    }
    if (!value || !*value) {
        // A path built from a missing variable would point somewhere unintended.
        FUZZ_CHECK(res == ERR_NOT_FOUND, "an unset or empty variable in a path is an error");
        return;
    }
    FUZZ_CHECK(res == NO_ERR, "a set variable expands");
    FUZZ_CHECK(out == std::string(value) + std::string(rest), "variable value then the rest");
}

void check_home(std::string_view spec, std::string_view out, status_t res) {
    if (!word_after_first(spec).empty()) {
        FUZZ_CHECK(res != NO_ERR, "'~user' has no home folder here");
        return;
    }
    FUZZ_CHECK(res == NO_ERR, "'~' expands");
    FUZZ_CHECK(out == std::string(kHome) + std::string(spec.substr(1)), "home folder then the rest");
}

// A name made absolute: the current folder, then the name (with its own separator after '.').
void check_relative(const std::string &expected, std::string_view out, status_t res) {
    if (res == ERR_SYS_BUFFER_OVERFLOW_ERROR) {
        FUZZ_CHECK(expected.size() + 2 >= QMX_FILE_CWD_BUFFLEN - 1, "overflow only when too long");
        return;
    }
    FUZZ_CHECK(res == NO_ERR, "a relative name expands");
    FUZZ_CHECK(out == expected, "current folder, one separator, the name");
}

// The properties of one expansion, by the shape of the name as given.
void check_expansion(std::string_view spec, bool make_abs, std::string_view out, status_t res) {
    FUZZ_CHECK((res == NO_ERR) == !out.empty(), "a result exactly when the status is success");
    if (spec.empty()) {
        FUZZ_CHECK(res != NO_ERR, "an empty name names no file");
        return;
    }
    if (spec.size() > 1 && spec[1] == ':') {
        FUZZ_CHECK(out == spec, "a drive-letter name is kept");
    } else if (spec[0] == '$') {
        check_variable(spec, out, res);
    } else if (spec[0] == '~') {
        check_home(spec, out, res);
    } else if (spec[0] == '.' && spec.size() > 1 && is_sep(spec[1])) {
        check_relative(cwd + std::string(spec.substr(1)), out, res);
    } else if (is_sep(spec[0]) || spec[0] == '.' || !make_abs) {
        FUZZ_CHECK(out == spec, "an absolute or kept-relative name is kept");
    } else {
        check_relative(cwd + "/" + std::string(spec), out, res);
    }
}

void fuzz_expansion(const std::string &spec) {
    for (bool make_abs : {true, false}) {
        const int64_t before = tesk_fuzz::counted_in_use();
        status_t res = NO_ERR;
        xmlChar *out = qmx_get_source_ex(xml_of(spec), make_abs, &res);
        check_expansion(spec, make_abs, view_of(out), res);
        if (make_abs) {
            status_t res2 = NO_ERR;
            xmlChar *out2 = qmx_get_source(xml_of(spec), &res2);
            FUZZ_CHECK(res2 == res && view_of(out2) == view_of(out), "qmx_get_source makes names absolute");
            qmx_mem_free(out2);
        }
        qmx_mem_free(out);
        FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "every counted allocation is given back");
    }
}

// A temporary name is a new private file directly inside the per-user temporary folder.
void fuzz_temp_name(const std::string &base, const std::string *ext) {
    char buffer[512];
    status_t res = qmx_make_temp_filename(buffer, sizeof(buffer), base.c_str(), ext ? ext->c_str() : nullptr);
    bool has_slash = base.find('/') != std::string::npos || (ext && ext->find('/') != std::string::npos);
    if (has_slash) {
        FUZZ_CHECK(res == ERR_INVALID_VALUE, "a name with a folder separator is refused");
        return;
    }
    if (res != NO_ERR) {
        return;  // too long for the buffer or the file system
    }
    char dir[QMX_FILE_CWD_BUFFLEN];
    FUZZ_CHECK(qmx_get_user_tempdir(dir, sizeof(dir)) == NO_ERR, "the folder of a made name exists");
    std::string_view name(buffer);
    std::string_view folder(dir);
    FUZZ_CHECK(name.size() > folder.size() + 1 && name.substr(0, folder.size()) == folder &&
                   name[folder.size()] == '/' && name.find('/', folder.size() + 1) == std::string_view::npos,
               "a direct child of the temporary folder");
    struct stat st;
    FUZZ_CHECK(lstat(buffer, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0,
               "a regular file only its owner can use");
    unlink(buffer);
}

// Joining the entries with ':' gives the list back, less a trailing separator.
void fuzz_path_list(const std::string &list) {
    const char *cursor = list.c_str();
    std::string joined;
    char buffer[QMXMOD_MAX_PATHLEN];
    status_t res = NO_ERR;
    while (qmxmod_next_path_entry(&cursor, buffer, sizeof(buffer), &res)) {
        FUZZ_CHECK(buffer[0] != '\0', "no entry is empty");
        joined += joined.empty() ? "" : ":";
        joined += buffer;
    }
    if (res != NO_ERR) {
        FUZZ_CHECK(res == ERR_SYS_BUFFER_OVERFLOW_ERROR, "only a long entry stops the walk early");
        return;
    }
    FUZZ_CHECK(joined == list || joined + ":" == list, "the entries make up the list");
}

void fuzz_pathspec(const std::string &root, const std::string *subdir) {
    char buffer[QMXMOD_MAX_PATHLEN];
    uint32_t len = 0;
    status_t res =
        make_pathspec(buffer, sizeof(buffer), root.c_str(), subdir ? subdir->c_str() : nullptr, &len);
    if (res != NO_ERR) {
        FUZZ_CHECK(len == 0 && buffer[0] == '\0', "a failed spec leaves an empty buffer");
        return;
    }
    FUZZ_CHECK(len == strlen(buffer) && len < sizeof(buffer), "the length is the text's");
    if (root.size() >= 2 && root[0] == '~' && is_sep(root[1])) {
        FUZZ_CHECK(std::string_view(buffer).starts_with(kHome), "'~/' becomes the home folder");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("HOME", kHome, 1);
    setenv(kVarName, kVarValue, 1);
    setenv(kEmptyVarName, "", 1);
    std::string tmpl = (std::filesystem::temp_directory_path() / "tesk-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::abort();
    }
    private_tmp = tmpl;
    setenv("TMPDIR", private_tmp.c_str(), 1);
    cwd = std::filesystem::current_path().string();
    if (qmxmod_init() != NO_ERR) {
        std::abort();
    }
    std::atexit(remove_private_tmp);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> lines = tesk_fuzz::lines_of(data, size, 3);
    const std::string &spec = lines[0];
    const std::string *second = lines.size() > 1 ? &lines[1] : nullptr;
    const std::string *third = lines.size() > 2 ? &lines[2] : nullptr;
    fuzz_expansion(spec);
    fuzz_path_list(spec);
    fuzz_pathspec(spec, second);
    if (second) {
        fuzz_temp_name(*second, third);
    }
    return 0;
}
