// Module search state and environment.

#include "qmxmod.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "log.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmxmod_dirs.h"
#include "qmxmod_index.h"
#include "qmxmod_load.h"
#include "xml_util.h"

namespace {

// All settings of the module search, one set per process and without a lock. A plain field holds
// the value in use, whether from the environment or from a call; its "_parm" twin is a separate
// copy filled when the value is set by a call. Both are counted memory freed on cleanup, except
// altpath, which belongs to its user.
struct modsearch_state {
    bool initialized = false;
    const char *altpath = nullptr;  // borrowed
    char *home = nullptr;
    char *home_parm = nullptr;
    char *tesk_home = nullptr;
    char *tesk_home_parm = nullptr;
    char *tesk_install = nullptr;
    char *pwd = nullptr;
    char *loadpath = nullptr;
    char *loadpath_parm = nullptr;
    char *modpath = nullptr;
    char *modpath_parm = nullptr;
    char *datapath = nullptr;
    char *datapath_parm = nullptr;
    char *runpath = nullptr;
    char *runpath_parm = nullptr;
    bool subdirs = true;
    char *teskdir = nullptr;
    bool teskdir_private = false;  // a private fallback folder made by us
};

modsearch_state st;

// Counted copy of a setting's text; NULL when out of memory.
char *copy_str(const char *s) {
    return to_char(xml_strdup(to_xml(s)));
}

void free_str(char *&s) {
    if (s) {
        qmx_mem_free(s);
        s = nullptr;
    }
}

// Both slash styles count as separators, so a path ending in a backslash gets no second one.
bool is_sep(char ch) {
    return ch == '/' || ch == '\\';
}

// An unset variable, or a folder that does not open, leaves *value NULL and still returns NO_ERR;
// running out of memory is the one error. Callers therefore test the pointer to learn whether
// there is a setting. *value is overwritten without being freed, so it must not hold a string yet.
status_t setup_env_var(const char *name, char **value, bool must_be_dir) {
    *value = nullptr;
    const char *env = getenv(name);
    if (!env) {
        log_debug4("\nqmxmod: ENVIRONMENT VAR '%s' is NULL", name);
        return NO_ERR;
    }
    if (must_be_dir && !qmxmod_test_dirspec(env)) {
        log_warn("\nWarning: cannot open '%s' directory; Ignoring '%s' env-var\n", env, name);
        return NO_ERR;
    }
    *value = copy_str(env);
    if (!*value) {
        return ERR_INT_MALLOC_FAILED;
    }
    log_debug4("\nqmxmod: ENVIRONMENT VAR '%s' set to '%s'", name, env);
    return NO_ERR;
}

// Work folder: ".dararez" in the home folder; without one a private folder made for this
// run inside the per-user temporary folder, never a predictable name in a shared place.
status_t make_teskdir(const char *home, char **out) {
    *out = nullptr;
    std::string dir;
    if (home) {
        dir = home;
        // The empty test guards back(), which is undefined on an empty string. "/srv/u" and
        // "/srv/u/" both give "/srv/u/.dararez"; this branch builds the path without creating the
        // folder.
        if (dir.empty() || !is_sep(dir.back())) {
            dir += '/';
        }
        dir += ".dararez";
    } else {
        char tmpdir[QMXMOD_MAX_PATHLEN];
        status_t res = qmx_get_user_tempdir(tmpdir, sizeof(tmpdir));
        if (res != NO_ERR) {
            return res;
        }
        dir = tmpdir;
        dir += "/work-XXXXXX";
        // Replaces the six X characters inside the string's own storage and creates the folder
        // with access for its owner alone. The length does not change, so the string stays valid.
        if (!mkdtemp(dir.data())) {
            return status_from_errno();
        }
    }
    *out = copy_str(dir.c_str());
    return *out ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

// Takes ownership of dir, which may be NULL. have_home false marks the folder as one created for
// this run, to be removed when it is replaced.
void set_teskdir(char *dir, bool have_home) {
    if (st.teskdir && st.teskdir_private) {
        // Has to run before the path is freed, and uses the flag of the old folder, which is
        // overwritten last.
        rmdir(st.teskdir);  // only succeeds while the folder is still empty
    }
    free_str(st.teskdir);
    st.teskdir = dir;
    st.teskdir_private = !have_home;
}

// A NULL or empty value forgets the parameter but leaves the path in use, for example one from the
// environment. The path is replaced once both copies exist, so running out of memory keeps the old
// one.
void set_path(char *&path, char *&parm, const char *value) {
    free_str(parm);
    if (!value || !*value) {
        return;
    }
    parm = copy_str(value);
    if (!parm) {
        return;
    }
    // A second copy, so that each field can be freed and replaced without regard to the other.
    char *inuse = copy_str(value);
    if (!inuse) {
        return;
    }
    free_str(path);
    path = inuse;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

status_t qmxmod_init(void) {
    // A second call without qmxmod_cleanup in between is refused, which keeps the strings already
    // held from being lost in the reset below.
    if (st.initialized) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    // The reset clears the alt path as well, so one has to be set after this call.
    st = modsearch_state{};
    st.subdirs = true;
    // Set before the steps that can fail, because qmxmod_cleanup returns at once without it; this
    // way it can also release what a failed start left behind.
    st.initialized = true;

    // Each step below runs if all earlier ones succeeded, and the first failing status is what the
    // caller gets.
    status_t res = qmxmod_index_init();
    if (res == NO_ERR) {
        res = setup_env_var("DARAREZ_HOME", &st.tesk_home, true);
    }
    if (res == NO_ERR) {
        res = setup_env_var("DARAREZ_INSTALL", &st.tesk_install, true);
    }
    if (res == NO_ERR) {
        res = setup_env_var("HOME", &st.home, true);
    }
    if (res == NO_ERR) {
        res = setup_env_var("PWD", &st.pwd, true);
    }
    if (res == NO_ERR) {
        res = setup_env_var("DARAREZ_LOADPATH", &st.loadpath, false);
    }
    if (res == NO_ERR) {
        res = setup_env_var("DARAREZ_MODPATH", &st.modpath, false);
    }
    if (res == NO_ERR) {
        char *dir = nullptr;
        // Depends on HOME having been read above. Without a usable one the result is a private
        // temporary folder, which the next call marks as ours to remove.
        res = make_teskdir(st.home, &dir);
        if (res == NO_ERR) {
            set_teskdir(dir, st.home != nullptr);
        }
    }
    if (res == NO_ERR) {
        res = setup_env_var("DARAREZ_DATAPATH", &st.datapath, false);
    }
    if (res == NO_ERR) {
        res = setup_env_var("DARAREZ_RUNPATH", &st.runpath, false);
    }
    if (res == NO_ERR) {
        // Installed last, so that no load can start with half of the settings read.
        qmx_set_loader(qmxmod_loader());  // from now on the schema core can load on first use
    }
    return res;
}

void qmxmod_cleanup(void) {
    if (!st.initialized) {
        return;
    }
    // The loader goes first, before the paths and the index are torn down.
    qmx_set_loader(nullptr);
    for (char **s : {&st.home, &st.home_parm, &st.tesk_home, &st.tesk_home_parm, &st.tesk_install, &st.pwd,
                     &st.loadpath, &st.loadpath_parm, &st.modpath, &st.modpath_parm, &st.datapath,
                     &st.datapath_parm, &st.runpath, &st.runpath_parm}) {
        free_str(*s);
    }
    // Removes a private work folder if it is still empty and frees its path. Passing true leaves
    // no private mark behind.
    set_teskdir(nullptr, true);
    qmxmod_dirs_cleanup();
    qmxmod_index_cleanup();
    const char *altpath = st.altpath;
    st = modsearch_state{};
    st.altpath = altpath;  // borrowed from its user; not ours to drop
}

void qmxmod_dump_envvars(void) {
    if (!st.initialized || log_get_debug_level() < LOG_DEBUG_DEBUG) {
        return;
    }
    log_debug("\nQMXMOD Environment Variables:");
    for (const char *name : {"DARAREZ_HOME", "DARAREZ_INSTALL", "HOME", "PWD", "DARAREZ_MODPATH",
                             "DARAREZ_DATAPATH", "DARAREZ_RUNPATH"}) {
        // Reads the environment afresh, so it shows the raw values, including a folder that
        // setup_env_var ignored and regardless of later qmxmod_set calls.
        if (const char *value = getenv(name)) {
            log_debug_append("\n%s: %s", name, value);
        } else {
            log_debug_append("\n%s: NOT SET", name);
        }
    }
}

namespace {

// The error lines of one folder setting.
struct dir_setting_msgs {
    const char *empty;          // no argument
    // Passed to the log as the format itself, so it must hold exactly two "%s", in this order;
    // not_dir likewise needs exactly one. The empty message is printed as plain text.
    const char *expand_failed;  // value, status text
    const char *not_dir;        // expanded path
};

// Expands a folder given as a setting and checks that it opens as a folder; on success
// *inuse and *parm are two counted copies of the expanded path.
status_t expand_dir_setting(const char *value, const dir_setting_msgs &msgs, char **inuse, char **parm) {
    *inuse = nullptr;
    *parm = nullptr;
    if (!value || !*value) {
        log_error("%s", msgs.empty);
        return ERR_INVALID_VALUE;
    }
    status_t res = NO_ERR;
    char *expanded = to_char(qmx_get_source(to_xml(value), &res));
    if (!expanded) {
        log_error(msgs.expand_failed, value, status_text(res));
        return res;
    }
    // Stricter than setup_env_var, which warns and goes on: a folder set by a call is refused with
    // an error when it does not open.
    if (!qmxmod_test_dirspec(expanded)) {
        log_error(msgs.not_dir, expanded);
        qmx_mem_free(expanded);
        return ERR_OPERATION_FAILED;
    }
    *inuse = copy_str(expanded);
    *parm = copy_str(expanded);
    qmx_mem_free(expanded);
    // Both copies or none: when one fails the other is freed, so the caller has nothing to release
    // after an error.
    if (!*inuse || !*parm) {
        free_str(*inuse);
        free_str(*parm);
        return ERR_INT_MALLOC_FAILED;
    }
    return NO_ERR;
}

// Takes ownership of value, which must be counted memory and not the string the field already
// holds.
void replace_str(char *&field, char *value) {
    free_str(field);
    field = value;
}

}  // namespace

status_t qmxmod_set_home(const char *home) {
    static constexpr dir_setting_msgs msgs{"\nError: cannot set 'home' to empty string\n",
                                           "\nError: set home to '%s' failed (%s)\n",
                                           "\nError: cannot open 'home' directory '%s'\n"};
    char *newhome = nullptr;
    char *newparm = nullptr;
    status_t res = expand_dir_setting(home, msgs, &newhome, &newparm);
    if (res != NO_ERR) {
        return res;
    }
    // The work folder follows the new home; nothing changes unless it can be set too.
    char *dir = nullptr;
    res = make_teskdir(newhome, &dir);
    if (res != NO_ERR) {
        log_error("\nError: set teskdir_path to '%s' failed (%s)\n", home, status_text(res));
        free_str(newhome);
        free_str(newparm);
        return res;
    }
    // Nothing from here on can fail, so home, its parameter and the work folder change together.
    // The new strings now belong to the state.
    replace_str(st.home, newhome);
    replace_str(st.home_parm, newparm);
    // newhome is set at this point, so the folder lies under a home and is not private. A private
    // one from an earlier start is removed here if still empty.
    set_teskdir(dir, true);
    return NO_ERR;
}

status_t qmxmod_set_tesk_home(const char *teskhome) {
    static constexpr dir_setting_msgs msgs{
        "\nError: cannot set tesk home to empty string\n", "\nError: set tesk home to '%s' failed (%s)",
        "\nError: cannot open tesk home directory '%s',ignoring new value"};
    char *newhome = nullptr;
    char *newparm = nullptr;
    status_t res = expand_dir_setting(teskhome, msgs, &newhome, &newparm);
    if (res != NO_ERR) {
        return res;
    }
    // The work folder is derived from the user's home, not from this one, so it stays as it is.
    replace_str(st.tesk_home, newhome);
    replace_str(st.tesk_home_parm, newparm);
    return NO_ERR;
}

void qmxmod_set_loadpath(const char *loadpath) {
    set_path(st.loadpath, st.loadpath_parm, loadpath);
}

void qmxmod_set_modpath(const char *modpath) {
    set_path(st.modpath, st.modpath_parm, modpath);
}

void qmxmod_set_datapath(const char *datapath) {
    set_path(st.datapath, st.datapath_parm, datapath);
}

void qmxmod_set_runpath(const char *runpath) {
    set_path(st.runpath, st.runpath_parm, runpath);
}

void qmxmod_set_subdirs(boolean usesubdirs) {
    st.subdirs = usesubdirs;
}

void qmxmod_set_altpath(const char *altpath) {
    QMX_VOID_IF_MISSING(!altpath);
    // Keeps the pointer and not a copy: the text must stay valid until it is replaced or cleared,
    // even across qmxmod_cleanup.
    st.altpath = altpath;
}

void qmxmod_clear_altpath(void) {
    st.altpath = nullptr;
}

const char *qmxmod_get_home(void) {
    // Points into the state, as the other path getters do; the text is gone after the next change
    // of that setting or a cleanup, so copy it to keep it.
    return st.home;
}

const char *qmxmod_get_tesk_home(void) {
    return st.tesk_home;
}

const char *qmxmod_get_tesk_install(void) {
    // Falls back to the built-in folder, so the result can be used directly.
    // qmxmod_get_tesk_install_env gives NULL instead, which shows whether the variable took
    // effect.
    return st.tesk_install ? st.tesk_install : QMXMOD_DEFAULT_INSTALL;
}

const char *qmxmod_get_tesk_install_env(void) {
    return st.tesk_install;
}

const char *qmxmod_get_teskdir(void) {
    return st.teskdir;
}

status_t qmxmod_set_teskdir(const char *path) {
    QMX_RET_IF_MISSING(!path, ERR_MISSING_PARAMETER);
    char *dir = copy_str(path);
    if (!dir) {
        return ERR_INT_MALLOC_FAILED;
    }
    // A folder named by the caller counts as not private, so later changes and cleanup leave it on
    // disk.
    set_teskdir(dir, true);
    return NO_ERR;
}

const char *qmxmod_get_pwd(void) {
    return st.pwd;
}

const char *qmxmod_get_loadpath(void) {
    return st.initialized ? st.loadpath : nullptr;
}

const char *qmxmod_get_modpath(void) {
    return st.initialized ? st.modpath : nullptr;
}

const char *qmxmod_get_datapath(void) {
    return st.initialized ? st.datapath : nullptr;
}

const char *qmxmod_get_runpath(void) {
    return st.initialized ? st.runpath : nullptr;
}

const char *qmxmod_get_altpath(void) {
    return st.altpath;
}

boolean qmxmod_get_subdirs(void) {
    return st.subdirs;
}

boolean qmxmod_is_initialized(void) {
    return st.initialized;
}

boolean qmxmod_test_dirspec(const char *dirspec) {
    QMX_RET_QUIET_IF_MISSING(!dirspec, false);
    // Opening the folder shows that it exists, is a directory and can be read by this process, all
    // in one call.
    DIR *dp = opendir(dirspec);
    if (!dp) {
        return false;
    }
    closedir(dp);
    return true;
}

boolean qmxmod_next_path_entry(const char **cursor, char *buffer, uint32_t bufflen, status_t *res) {
    QMX_RET_IF_MISSING(!cursor || !buffer || bufflen == 0 || !res, false);
    *res = NO_ERR;
    // The caller points *cursor at the start of the list and calls until false. False with NO_ERR
    // means the end; with an error the entry was too long and the cursor has not moved.
    const char *p = *cursor;
    if (!p || !*p) {
        return false;
    }
    // One character when a ':' or the end follows it; else up to the next ':' from the
    // second character on, so a leading ':' belongs to the entry and no entry is empty.
    size_t len = 1;
    // "a::b:c" gives "a", then ":b", then "c": after "a" one ':' is skipped as separator and the
    // next one starts the second entry.
    if (p[1] != ':' && p[1] != '\0') {
        const char *colon = strchr(p + 1, ':');
        len = colon ? static_cast<size_t>(colon - p) : strlen(p);
    }
    if (len >= QMXMOD_MAX_PATHLEN || len + 1 > bufflen) {
        *res = ERR_SYS_BUFFER_OVERFLOW_ERROR;
        return false;
    }
    memcpy(buffer, p, len);
    buffer[len] = '\0';
    p += len;
    if (*p) {
        p++;  // the separator
    }
    *cursor = p;
    return true;
}

// Joins root and subdir into a folder path that ends in a separator: "/m" and "x" give "/m/x/"
// with *retlen 5. On an error the buffer holds an empty string and *retlen is 0; a NULL root gives
// the same with NO_ERR.
status_t make_pathspec(char *buffer, uint32_t bufflen, const char *root, const char *subdir,
                       uint32_t *retlen) {
    QMX_RET_IF_MISSING(!buffer || bufflen == 0 || !retlen, ERR_MISSING_PARAMETER);
    *retlen = 0;
    buffer[0] = '\0';
    if (!root) {
        return NO_ERR;
    }
    std::string_view r(root);
    std::string out;
    // A '~' is replaced by home when a separator follows, and that separator is kept: with home
    // "/h", "~/y" starts as "/h/y". A form like "~name" is taken literally.
    if (r.size() >= 2 && r[0] == '~' && is_sep(r[1])) {
        if (!st.home) {
            return ERR_BAD_FILENAME;
        }
        out = st.home;
        out.append(r.substr(1));
    } else {
        out.assign(r);
    }

    if (!subdir) {
        // Without a subdir the root may be a module file: "m/a.yang" keeps its form, while "m/a"
        // becomes "m/a/". The size tests demand at least one character before the extension.
        bool is_file = (r.size() > 5 && ends_with(r, ".yang")) || (r.size() > 4 && ends_with(r, ".yin"));
        if (out.empty() || (!is_sep(out.back()) && !is_file)) {
            out += '/';
        }
    } else {
        std::string_view sd(subdir);
        bool root_sep = !out.empty() && is_sep(out.back());
        if (sd.empty()) {
            if (!root_sep) {
                out += '/';
            }
        } else {
            if (!root_sep && !is_sep(sd.front())) {
                out += '/';
            }
            out.append(sd);
            if (!is_sep(sd.back())) {
                out += '/';
            }
        }
    }

    // Equal size is too long as well, because the terminator needs one more byte.
    if (out.size() >= bufflen) {
        log_error("\nqmxmod: Path spec too long error. Max: %d Got %u\n", static_cast<int>(bufflen),
                  static_cast<unsigned>(out.size()));
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    memcpy(buffer, out.c_str(), out.size() + 1);
    *retlen = static_cast<uint32_t>(out.size());
    return NO_ERR;
}

void qmxmod_print_search_path(qmxmod_print_fn_t outfn, void *cookie) {
    QMX_VOID_QUIET_IF_MISSING(!outfn);
    outfn(cookie, "\nYANG Module Search Path\n");
    if (st.altpath) {
        outfn(cookie, "\nAlt Path: %s", st.altpath);
    }
    char cwd[QMX_FILE_CWD_BUFFLEN];
    if (getcwd(cwd, sizeof(cwd))) {
        if (qmx_get_cwd_subdirs()) {
            outfn(cookie, "\nCurrent subtree: %s", cwd);
        } else {
            outfn(cookie, "\nCurrent dir only: %s", cwd);
        }
    } else {
        outfn(cookie, "\nCannot get current directory");
    }
    if (st.loadpath) {
        outfn(cookie, "\nDARAREZ_LOADPATH: %s", st.loadpath);
    }
    if (st.modpath) {
        outfn(cookie, "\nDARAREZ_MODPATH: %s", st.modpath);
    }
    if (st.home) {
        outfn(cookie, "\nHOME/modules: %s/modules", st.home);
    }
    if (st.tesk_home) {
        outfn(cookie, "\nDARAREZ_HOME/modules: %s/modules", st.tesk_home);
    }
    if (st.tesk_install) {
        outfn(cookie, "\nDARAREZ_INSTALL: %s/modules", st.tesk_install);
    } else {
        outfn(cookie, "\nDefault DARAREZ_INSTALL: %s/modules", QMXMOD_DEFAULT_INSTALL);
    }
    // Left out when the start folder equals home, whose modules folder has been listed above.
    if (st.pwd && (!st.home || strcmp(st.pwd, st.home) != 0)) {
        outfn(cookie, "\nStart Dir: %s/modules", st.pwd);
    }
    if (const char *cache = qmxmod_get_quarn_cache_dir()) {
        outfn(cookie, "\nquarn Cache: %s", cache);
    }
    outfn(cookie, "\n");
}
