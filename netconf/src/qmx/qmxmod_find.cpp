// Finders of data, script, test-suite, server, HRX and SID files.

#include "qmxmod_find.h"

#include <sys/stat.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "log.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmxmod.h"
#include "qmxmod_dirs.h"
#include "qmxmod_futil.h"
#include "xml_util.h"

namespace {

// Finds existing files by trying a name in a fixed order of folders, and builds paths for files to
// be written. A finder gets its buffer from start_finder, lets the tests overwrite it candidate by
// candidate, and usually ends in finish_finder, which hands the buffer to the caller on a hit and
// frees it on a miss. Since the candidates share that buffer, its text counts only after a test
// that succeeded. Chains of || fix the order and stop at the first hit. Outside backup lookups, a
// name starting with a separator is tried just as it stands.
constexpr uint32_t BUFLEN = QMXMOD_MAX_PATHLEN;

// A backslash counts too, so a name like "\x" is treated as absolute and skips the search folders.
bool is_sep(char ch) {
    return ch == '/' || ch == '\\';
}

// One folder of a finder's order: root and subfolder; an unset root is skipped.
struct place {
    const char *root;
    const char *subdir;
};

// Tries the places in list order and leaves the first hit in buf; after false, buf may hold the
// path of the last place tried.
bool try_places(char *buf, std::initializer_list<place> places, const char *name) {
    for (const place &p : places) {
        // The root has to be checked here: test_file_in_dir accepts a null root, which the finders
        // use to test a name without a folder.
        if (p.root && test_file_in_dir(buf, BUFLEN, p.root, p.subdir, name)) {
            return true;
        }
    }
    return false;
}

// The 2048-byte result buffer of a finder; NULL with *res for an empty name or no memory.
char *start_finder(const xmlChar *fname, status_t *res) {
    *res = NO_ERR;
    // Refused early, because an empty name would make the candidate path the folder itself.
    if (!*fname) {
        *res = ERR_WRONG_LENGTH;
        return nullptr;
    }
    // From here the finder owns the buffer, so a return that does not go through finish_finder has
    // to free it or hand it over.
    auto *buf = static_cast<char *>(qmx_mem_alloc(BUFLEN));
    if (!buf) {
        *res = ERR_INT_MALLOC_FAILED;
    }
    return buf;
}

// The finder's answer: the buffer on a hit, else NULL with the not-found status.
xmlChar *finish_finder(char *buf, bool hit, status_t notfound, status_t *res) {
    if (hit) {
        *res = NO_ERR;
        return to_xml(buf);
    }
    qmx_mem_free(buf);
    *res = notfound;
    return nullptr;
}

// Follows links through stat. *regular is written only when the path exists, so the caller has to
// look at the return value first.
bool path_exists(const char *path, bool *regular) {
    struct stat sb;
    if (stat(path, &sb) != 0) {
        return false;
    }
    *regular = S_ISREG(sb.st_mode);
    return true;
}

// Expanded copy of a path-list entry (those not starting with '/'); NULL with *res.
char *expand_entry(const char *entry, status_t *res) {
    *res = NO_ERR;
    if (entry[0] == '/') {
        // A failed copy returns NULL while *res stays NO_ERR, so callers test the pointer and not
        // just the status.
        return to_char(xml_strdup(to_xml(entry)));
    }
    return to_char(qmx_get_source(to_xml(entry), res));
}

// Writes entry + "/" + name into buf; false when it does not fit.
bool join_entry(char *buf, const char *entry, const char *name) {
    const size_t elen = strlen(entry);
    const size_t nlen = strlen(name);
    // The sum leaves out the terminator, hence >=. With 2048 bytes, an entry of 2000 characters
    // and a name of 46 make 2047 and fit; a name of 47 makes 2048 and is refused.
    if (elen + 1 + nlen >= BUFLEN) {
        return false;
    }
    memcpy(buf, entry, elen);
    buf[elen] = '/';
    memcpy(buf + elen + 1, name, nlen + 1);
    return true;
}

// Calls fn for each path-list entry while it answers true; the status of an entry too long.
template <typename Fn>
status_t each_path_entry(const char *pathlist, Fn &&fn) {
    // The same array is refilled for the next entry, so fn must not keep the pointer it is given.
    char entry[BUFLEN];
    const char *cursor = pathlist;
    status_t cut = NO_ERR;
    while (qmxmod_next_path_entry(&cursor, entry, sizeof(entry), &cut)) {
        if (!fn(entry)) {
            // A stop asked for by fn gives NO_ERR whatever the reason, so fn has to carry its own
            // result or error out through its captures.
            return NO_ERR;
        }
    }
    return cut;
}

// The first data-path entry that is an existing folder, with the name: 0 and buf filled, 225
// when none, 106 when the result does not fit.
status_t pathlist_make(const char *pathlist, char *buf, const char *name) {
    status_t res = ERR_NOT_FOUND;
    const status_t cut = each_path_entry(pathlist, [&](const char *entry) {
        status_t xres = NO_ERR;
        char *dir = expand_entry(entry, &xres);
        // Only the folder is tested, not the file, because the path may be for a file that does
        // not exist yet.
        const bool isdir = dir && qmxmod_test_dirspec(dir);
        if (isdir) {
            res = join_entry(buf, dir, name) ? NO_ERR : ERR_SYS_BUFFER_OVERFLOW_ERROR;
        }
        qmx_mem_free(dir);
        // The first existing folder ends the walk even when the joined path does not fit; a later,
        // shorter folder is not tried in its place.
        return !isdir;
    });
    // A status can arrive here only when no entry stopped the walk, so res is still ERR_NOT_FOUND
    // at this point.
    if (cut != NO_ERR) {
        QMX_INTERNAL_ERROR();
    }
    return res;
}

// Picks the server's data folder. The result may point into *dir, so the caller's string has to
// stay alive and unchanged while the pointer is used. In the FHS layout an SRID of "s1" adds "/s1"
// to the library folder; otherwise the SRID folder wins over ".dararez" in the home folder, and
// NULL means that neither is set.
const char *server_data_dir(boolean fileloc_fhs, std::string *dir) {
    if (fileloc_fhs) {
        dir->assign(QMXMOD_FHS_LIB_DIR);
        if (const char *srid = qmxmod_get_srid()) {
            dir->append("/").append(srid);
        }
        return dir->c_str();
    }
    if (const char *sriddir = qmxmod_get_sriddir()) {
        return sriddir;
    }
    if (const char *home = qmxmod_get_home()) {
        dir->assign(home).append("/.dararez");
        return dir->c_str();
    }
    return nullptr;
}

// Expands names that start with '~', '.' or '$'; the name itself otherwise (*owned false).
const char *expand_suite_name(const char *name, char **owned, status_t *res) {
    *owned = nullptr;
    *res = NO_ERR;
    // Other names come back unchanged with *owned NULL, so the caller can use the returned pointer
    // in both cases and free just *owned.
    if (name[0] != '~' && name[0] != '.' && name[0] != '$') {
        return name;
    }
    *owned = to_char(qmx_get_source(to_xml(name), res));
    return *owned;
}

// State of one subtree search. The name is a view of the caller's string, while found is an own
// copy because the walk's buffer is freed before the result is read.
struct match_cookie {
    std::string_view name;
    std::string found;
};

// Compares the part after the last separator with the wanted name: "/m/a/x.sid" matches "x.sid". A
// wanted name that itself holds a separator, such as "a/x.sid", can't match.
status_t match_file_callback(const char *filespec, void *cookie) {
    auto *match = static_cast<match_cookie *>(cookie);
    std::string_view spec(filespec);
    const size_t sep = spec.find_last_of("/\\");
    if ((sep == std::string_view::npos ? spec : spec.substr(sep + 1)) != match->name) {
        return NO_ERR;
    }
    match->found = spec;
    // This status is how test_file_subtree tells a match from a walk that ended with nothing or
    // with an error.
    return QMXMOD_FILE_FOUND;
}

// Searches below the entries in list order, where test_pathlist looks only directly in them. The
// flag both stops the walk and carries the answer, so the status of each_path_entry is not needed.
bool pathlist_subtrees(const char *pathlist, char *buf, const char *name) {
    bool hit = false;
    each_path_entry(pathlist, [&](const char *entry) {
        hit = test_file_subtree(buf, BUFLEN, entry, nullptr, name, QMXMOD_WALK_SID);
        return !hit;
    });
    return hit;
}

}  // namespace

// ---------------------------------------------------------------- file tests

namespace {

// Appends the name to the folder spec of length len.
status_t append_name(char *buffer, uint32_t bufflen, uint32_t len, const char *name) {
    const size_t nlen = strlen(name);
    // Both the caller's buffer and the general path limit apply, and >= keeps a byte for the
    // terminator. "/tmp/data/" has length 10, so adding "a.xml" gives 15 and needs a buffer of at
    // least 16.
    if (len + nlen >= bufflen || len + nlen >= QMXMOD_MAX_PATHLEN) {
        log_error("\nError: Filename too long error. Max: %d Got %u\n",
                  static_cast<int>(QMXMOD_MAX_PATHLEN - 1), static_cast<unsigned>(len + nlen));
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    // No separator is added, so the folder spec has to end in one already. The extra byte copies
    // the terminator.
    memcpy(buffer + len, name, nlen + 1);
    return NO_ERR;
}

}  // namespace

boolean test_file_in_dir(char *buffer, uint32_t bufflen, const char *root, const char *subdir,
                         const char *name) {
    QMX_RET_IF_MISSING(!buffer || !name, false);
    uint32_t len = 0;
    // The && chain turns a path that is too long and a file that is missing into the same false.
    // The buffer is overwritten along the way, even when the answer is false.
    return make_pathspec(buffer, bufflen, root, subdir, &len) == NO_ERR &&
           append_name(buffer, bufflen, len, name) == NO_ERR && qmxmod_test_filespec(to_xml(buffer));
}

status_t build_filespec_in_dir(char *buffer, uint32_t bufflen, const char *root, const char *subdir,
                               const char *name) {
    QMX_RET_IF_MISSING(!buffer || !name, ERR_MISSING_PARAMETER);
    uint32_t len = 0;
    status_t res = make_pathspec(buffer, bufflen, root, subdir, &len);
    if (res != NO_ERR) {
        return res;
    }
    // The buffer holds just the folder at this point, so the test has to come before the name is
    // appended. Without a root there is no folder to check and the name is accepted as given.
    if (root && !qmxmod_test_dirspec(buffer)) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    return append_name(buffer, bufflen, len, name);
}

boolean test_pathlist(const char *pathlist, char *buffer, uint32_t bufflen, const char *name) {
    QMX_RET_IF_MISSING(!pathlist || !buffer || !name, false);
    bool result = false;
    status_t res = NO_ERR;
    const status_t cut = each_path_entry(pathlist, [&](const char *entry) {
        char *dir = expand_entry(entry, &res);
        // join_entry checks against BUFLEN and knows nothing of bufflen, so a smaller buffer is
        // refused before anything is written to it.
        const bool fits = dir && bufflen >= BUFLEN && join_entry(buffer, dir, name);
        qmx_mem_free(dir);
        if (!fits) {
            // An error from the expansion is kept; otherwise the failure is reported as an
            // overflow. Either one ends the search, and later entries are not tried.
            res = res != NO_ERR ? res : ERR_SYS_BUFFER_OVERFLOW_ERROR;
            return false;
        }
        bool regular = false;
        // When the first entry holds a folder with this name and the second a regular file, the
        // answer is false: the search ends at the first match of whatever kind.
        if (path_exists(buffer, &regular)) {
            result = regular;  // the first entry holding the name decides
            return false;
        }
        return true;
    });
    // The two don't compete: when the callback stops the walk, cut is NO_ERR.
    res = res != NO_ERR ? res : cut;
    if (res != NO_ERR) {
        log_error("\nError: test_pathlist failed (%s)", status_text(res));
    }
    return result;
}

boolean test_file_subtree(char *buffer, uint32_t bufflen, const char *root, const char *subdir,
                          const char *name, qmxmod_walk_mode_t mode) {
    QMX_RET_IF_MISSING(!buffer || !name, false);
    // The walk gets its own path buffer, so the caller's buffer is written only on a hit and keeps
    // its content on a miss.
    auto *walk = static_cast<char *>(qmx_mem_alloc(BUFLEN));
    if (!walk) {
        return false;
    }
    match_cookie cookie{name, {}};
    uint32_t len = 0;
    status_t res = make_pathspec(walk, BUFLEN, root, subdir, &len);
    // An empty folder spec, as with neither root nor subdir, is not walked and counts as not
    // found.
    if (res == NO_ERR && len > 0) {
        res = process_subtree_dir(walk, BUFLEN, match_file_callback, &cookie, mode);
    }
    qmx_mem_free(walk);
    // NO_ERR here means that the walk ended without a match; errors from the walk also end as a
    // plain false.
    if (res != QMXMOD_FILE_FOUND) {
        return false;
    }
    if (cookie.found.size() >= BUFLEN || cookie.found.size() >= bufflen) {
        log_error("\nError: Filename too long error. Max: %u Got %u\n", static_cast<unsigned>(BUFLEN),
                  static_cast<unsigned>(cookie.found.size()));
        return false;
    }
    memcpy(buffer, cookie.found.c_str(), cookie.found.size() + 1);
    return true;
}

// ---------------------------------------------------------------- data files

xmlChar *qmxmod_find_data_file(const xmlChar *fname, boolean generrors, boolean isbackup, status_t *res) {
    // A backup is looked up in the backup folder alone. Other names go through the data path, then
    // the name as given, then the fixed folders, so a file in the data path hides one of the same
    // name in the current folder.
    QMX_RET_IF_MISSING(!fname || !res, nullptr);
    log_debug2("\nQmxmod: Finding %s file (%s)", isbackup ? "backup" : "data", to_char(fname));
    char *buf = start_finder(fname, res);
    if (!buf) {
        return nullptr;
    }
    const char *name = to_char(fname);
    const bool absolute = is_sep(name[0]);
    const char *datapath = qmxmod_get_datapath();
    bool hit = false;
    if (isbackup) {
        // Going through try_places makes an unset backup folder a miss instead of a test of the
        // bare name.
        hit = try_places(buf, {{qmxmod_get_backup_dir(), nullptr}}, name);
    } else {
        hit = (!absolute && datapath && test_pathlist(datapath, buf, BUFLEN, name)) ||
              test_file_in_dir(buf, BUFLEN, nullptr, nullptr, name) ||
              (!absolute && try_places(buf,
                                       {{qmxmod_get_home(), "data"},
                                        {qmxmod_get_tesk_home(), "data"},
                                        {qmxmod_get_sriddir(), nullptr},
                                        {qmxmod_get_teskdir(), nullptr},
                                        {qmxmod_get_tesk_install(), "data"},
                                        {"/etc/dararez", nullptr},
                                        {qmxmod_get_pwd(), "data"}},
                                       name));
    }
    // The status also steers the message below: a missing backup or absolute name gives
    // ERR_NOT_FOUND and is not logged, even with generrors.
    const status_t notfound = isbackup || absolute ? ERR_NOT_FOUND : ERR_CONFIG_NOT_FOUND;
    if (!hit && generrors && notfound == ERR_CONFIG_NOT_FOUND) {
        log_error("\nError: data file (%s) not found.\n", name);
    }
    return finish_finder(buf, hit, notfound, res);
}

// Chooses where a data file should go, so it asks for an existing folder and not for the file. The
// result can name a file that isn't there yet.
xmlChar *qmxmod_make_data_filespec(const xmlChar *fname, boolean isbackup, status_t *res) {
    QMX_RET_IF_MISSING(!fname || !res, nullptr);
    char *buf = start_finder(fname, res);
    if (!buf) {
        return nullptr;
    }
    const char *name = to_char(fname);
    if (isbackup) {
        const char *backup = qmxmod_get_backup_dir();
        const bool ok = backup && build_filespec_in_dir(buf, BUFLEN, backup, nullptr, name) == NO_ERR;
        return finish_finder(buf, ok, ERR_NOT_FOUND, res);
    }
    if (const char *datapath = qmxmod_get_datapath()) {
        const status_t pres = pathlist_make(datapath, buf, name);
        // ERR_NOT_FOUND means that no data-path entry is an existing folder, and the search goes
        // on below. A path that is too long is final and is returned as an error.
        if (pres != ERR_NOT_FOUND) {
            return finish_finder(buf, pres == NO_ERR, pres, res);
        }
    }
    // Same order as in qmxmod_find_data_file, but without /etc/dararez and the "data" folder under
    // the current one. A folder that doesn't exist or gives too long a path is passed over.
    for (const place &p : {place{qmxmod_get_home(), "data"}, place{qmxmod_get_tesk_home(), "data"},
                           place{qmxmod_get_sriddir(), nullptr}, place{qmxmod_get_teskdir(), nullptr},
                           place{qmxmod_get_tesk_install(), "data"}}) {
        if (p.root && build_filespec_in_dir(buf, BUFLEN, p.root, p.subdir, name) == NO_ERR) {
            return finish_finder(buf, true, NO_ERR, res);
        }
    }
    // With no root there is no folder test, so the last resort is the name as given.
    const bool fits = build_filespec_in_dir(buf, BUFLEN, nullptr, nullptr, name) == NO_ERR;
    return finish_finder(buf, fits, ERR_MODULE_NOT_FOUND, res);
}

// Puts fname into the folder of srcfile: "/a/b/run.xml" and "x.xml" give "/a/b/x.xml", and a
// srcfile without a folder gives just "x.xml". Neither the folder nor the file is tested.
xmlChar *qmxmod_make_data_filespec_from_src(const xmlChar *fname, const xmlChar *srcfile, status_t *res) {
    QMX_RET_IF_MISSING(!fname || !srcfile || !res, nullptr);
    if (!*fname || !*srcfile) {
        *res = ERR_WRONG_LENGTH;
        return nullptr;
    }
    const uint32_t dirlen = qmxmod_get_pathlen_from_filespec(srcfile);
    // The length includes the final separator, so the two parts can be joined directly.
    const std::string spec = std::string(to_char(srcfile), dirlen) + to_char(fname);
    if (spec.size() >= BUFLEN) {
        *res = ERR_SYS_BUFFER_OVERFLOW_ERROR;
        return nullptr;
    }
    auto *buf = static_cast<char *>(qmx_mem_alloc(BUFLEN));
    if (!buf) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    memcpy(buf, spec.c_str(), spec.size() + 1);
    *res = NO_ERR;
    return to_xml(buf);
}

// ---------------------------------------------------------------- scripts and test suites

xmlChar *qmxmod_find_script_file_ex(const xmlChar *fname, boolean quiet, status_t *res) {
    QMX_RET_IF_MISSING(!fname || !res, nullptr);
    log_debug2("\nQmxmod: Finding script file (%s)", to_char(fname));
    char *buf = start_finder(fname, res);
    if (!buf) {
        return nullptr;
    }
    const char *name = to_char(fname);
    const char *runpath = qmxmod_get_runpath();
    // Unlike data files, the name as given comes before the search path, so a script in the
    // current folder hides one in the run path.
    const bool hit = test_file_in_dir(buf, BUFLEN, nullptr, nullptr, name) ||
                     (!is_sep(name[0]) && ((runpath && test_pathlist(runpath, buf, BUFLEN, name)) ||
                                           try_places(buf,
                                                      {{qmxmod_get_home(), "scripts"},
                                                       {qmxmod_get_tesk_home(), "scripts"},
                                                       {qmxmod_get_tesk_install(), "scripts"},
                                                       {qmxmod_get_pwd(), "scripts"}},
                                                      name)));
    if (!hit && !quiet) {
        log_info("\nError: script file (%s) not found.", name);
    }
    return finish_finder(buf, hit, ERR_MISSING_FILE, res);
}

xmlChar *qmxmod_find_script_file(const xmlChar *fname, status_t *res) {
    return qmxmod_find_script_file_ex(fname, false, res);
}

xmlChar *qmxmod_find_test_suite_file(const xmlChar *fname, status_t *res) {
    QMX_RET_IF_MISSING(!fname || !res, nullptr);
    log_debug2("\nQmxmod: Finding test-suite file (%s)", to_char(fname));
    char *buf = start_finder(fname, res);
    if (!buf) {
        return nullptr;
    }
    char *expanded = nullptr;
    const char *name = expand_suite_name(to_char(fname), &expanded, res);
    // The expansion has already set *res; the buffer is freed here because finish_finder is not
    // reached.
    if (!name) {
        qmx_mem_free(buf);
        return nullptr;
    }
    const char *runpath = qmxmod_get_runpath();
    // The separator test looks at the expanded name, so a "~" name that became an absolute path is
    // not joined to the run path or the folders.
    const bool hit = test_file_in_dir(buf, BUFLEN, nullptr, nullptr, name) ||
                     (!is_sep(name[0]) && ((runpath && test_pathlist(runpath, buf, BUFLEN, name)) ||
                                           try_places(buf,
                                                      {{qmxmod_get_home(), "test-suites"},
                                                       {qmxmod_get_tesk_home(), "test-suites"},
                                                       {qmxmod_get_teskdir(), nullptr}},
                                                      name)));
    // Freed only now because name may point to it; a hit has its own copy of the path in buf.
    qmx_mem_free(expanded);
    return finish_finder(buf, hit, ERR_MISSING_FILE, res);
}

// ---------------------------------------------------------------- server files

xmlChar *qmxmod_find_server_data_file(const xmlChar *fname, boolean fileloc_fhs, boolean generrors,
                                      boolean isbackup, boolean keepspec, status_t *res) {
    QMX_RET_IF_MISSING(!fname || !res, nullptr);
    log_debug2("\nQmxmod: Finding %s file (%s)", isbackup ? "server backup" : "server data", to_char(fname));
    char *buf = start_finder(fname, res);
    if (!buf) {
        return nullptr;
    }
    const char *name = to_char(fname);
    std::string dir;
    bool hit = false;
    if (isbackup) {
        hit = try_places(buf, {{qmxmod_get_backup_dir(), nullptr}}, name);
    } else if (is_sep(name[0])) {
        hit = test_file_in_dir(buf, BUFLEN, nullptr, nullptr, name);
    } else {
        // An unset folder comes back as NULL, which try_places skips, so the result is a plain
        // miss. The string dir backs the pointer during the test.
        hit = try_places(buf, {{server_data_dir(fileloc_fhs, &dir), nullptr}}, name);
    }
    if (!hit && generrors && !isbackup) {
        log_error("\nError: server data file (%s) not found.\n", name);
    }
    // With keepspec a miss still returns the buffer, which the caller then owns. A non-null result
    // therefore doesn't mean found; *res has to be checked.
    if (!hit && keepspec) {
        *res = ERR_NOT_FOUND;
        return to_xml(buf);
    }
    return finish_finder(buf, hit, ERR_NOT_FOUND, res);
}

xmlChar *qmxmod_make_server_data_filespec(const xmlChar *fname, boolean fileloc_fhs, boolean isbackup,
                                          status_t *res) {
    QMX_RET_IF_MISSING(!fname || !res, nullptr);
    char *buf = start_finder(fname, res);
    if (!buf) {
        return nullptr;
    }
    std::string dir;
    const char *folder = nullptr;
    if (isbackup) {
        folder = qmxmod_get_backup_dir();
    } else if (fileloc_fhs) {
        folder = server_data_dir(true, &dir);
    } else if (const char *work = qmxmod_get_teskdir()) {
        // Copied so that the SRID can be appended: work folder "/w" and SRID "s1" give "/w/s1".
        // The folder pointer refers to this string, so it must not change afterwards.
        dir = work;
        if (const char *srid = qmxmod_get_srid()) {
            dir.append("/").append(srid);
        }
        folder = dir.c_str();
    }
    // The null test has to come first, since build_filespec_in_dir takes a null root to mean no
    // folder and would accept the bare name.
    const bool ok = folder && build_filespec_in_dir(buf, BUFLEN, folder, nullptr, to_char(fname)) == NO_ERR;
    return finish_finder(buf, ok, ERR_NOT_FOUND, res);
}

xmlChar *qmxmod_find_hrx_file(const xmlChar *fname, boolean generrors, status_t *res) {
    QMX_RET_IF_MISSING(!fname || !res, nullptr);
    log_debug2("\nQmxmod: Finding HRX file (%s)", to_char(fname));
    char *buf = start_finder(fname, res);
    if (!buf) {
        return nullptr;
    }
    const char *name = to_char(fname);
    if (is_sep(name[0])) {
        return finish_finder(buf, test_file_in_dir(buf, BUFLEN, nullptr, nullptr, name), ERR_NOT_FOUND, res);
    }
    const char *install = qmxmod_get_tesk_install_env();
    const char *runpath = qmxmod_get_runpath();
    // The home build folder comes before the run path, and that before the installed libraries.
    // When the install variable is unset, both of its places are skipped.
    bool hit = try_places(buf, {{qmxmod_get_tesk_home(), "target/lib"}}, name) ||
               (runpath && test_pathlist(runpath, buf, BUFLEN, name)) ||
               try_places(buf,
                          {{install, "lib"},
                           {install, "lib/dararez"},
                           {qmxmod_get_pwd(), "lib/dararez"},
                           {"/usr/lib/dararez", nullptr}},
                          name);
    if (!hit) {
        if (generrors) {
            log_error("\nError: HRX file (%s) not found.\n", name);
        }
        hit = try_places(buf, {{qmxmod_get_pwd(), "lib"}}, name);
    }
    return finish_finder(buf, hit, ERR_MODULE_NOT_FOUND, res);
}

xmlChar *qmxmod_find_sid_file(const xmlChar *fname, boolean generrors, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    // A null name is reported through *res, so only res itself is checked by the macro above.
    if (!fname) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    log_debug2("\nQmxmod: Finding SID file (%s)", to_char(fname));
    char *buf = start_finder(fname, res);
    if (!buf) {
        return nullptr;
    }
    const char *name = to_char(fname);
    if (is_sep(name[0])) {
        return finish_finder(buf, test_file_in_dir(buf, BUFLEN, nullptr, nullptr, name), ERR_NOT_FOUND, res);
    }
    bool hit = test_file_in_dir(buf, BUFLEN, nullptr, nullptr, name);
    // Once hit is true the short circuit keeps later tests from running, which would overwrite the
    // path in buf. The load path comes before the module path, and both before the "modules"
    // folders below.
    for (const char *list : {qmxmod_get_loadpath(), qmxmod_get_modpath()}) {
        hit = hit || (list && pathlist_subtrees(list, buf, name));
    }
    for (const char *root : {qmxmod_get_home(), qmxmod_get_tesk_home(), qmxmod_get_tesk_install()}) {
        hit = hit || (root && test_file_subtree(buf, BUFLEN, root, "modules", name, QMXMOD_WALK_SID));
    }
    if (!hit && generrors) {
        log_error("\nError: SID file (%s) not found.\n", name);
    }
    return finish_finder(buf, hit, ERR_MODULE_NOT_FOUND, res);
}
