// File listings of the list command.

#include "qmxmod_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "log.h"
#include "qmx_mem.h"
#include "qmxmod.h"
#include "qmxmod_scan.h"

namespace {

// Prints the files of one kind by walking folders in a fixed order: the current folder, the
// folders of the kind's path list, then the kind's subfolder under each root that is set. Only
// that last group is searched recursively. One path buffer is shared by the whole walk, each level
// appending to it and cutting it back to its own folder before returning. Data and script listings
// apply the same file test, so they differ only in where they look.
enum class list_kind { data, script, yang };

struct list_req {
    list_kind kind;
    uint32_t mode;
    boolean tostdout;
};

// The size tests demand at least one character before the suffix, so a file named just ".yang" or
// ".yin" does not count as a module.
bool is_module_file(std::string_view name) {
    return (name.size() > 5 && name.ends_with(".yang")) || (name.size() > 4 && name.ends_with(".yin"));
}

void show_file(const list_req &req, const char *dir, const char *name) {
    const char *folder = req.mode == QMXMOD_LIST_FULL ? dir : "";
    if (req.tostdout) {
        log_stdout("\n  %s%s", folder, name);
    } else {
        log_write("\n  %s%s", folder, name);
    }
}

// The files of the folder spec in buffer (ending in '/'), then, with subdirs, its
// subfolders the same way.
status_t list_files_in_dir(const list_req &req, char *buffer, boolean subdirs) {
    DIR *dp = opendir(buffer);
    if (!dp) {
        return NO_ERR;
    }
    const size_t len = strlen(buffer);
    // Subfolders are collected and visited after closedir, so recursion holds one folder open at a
    // time however deep the tree is, and a folder's own files come before those below it.
    std::vector<std::string> folders;
    qmxmod_each_visible_entry(dp, [&](const struct dirent *ep) {
        const size_t nlen = strlen(ep->d_name);
        boolean isdir = false;
        // Entries that would not fit are skipped. The test leaves room for the name plus two more
        // characters, which the loop below needs for the slash and the terminator.
        if (len + nlen + 1 >= QMXMOD_MAX_PATHLEN) {
            return true;
        }
        memcpy(buffer + len, ep->d_name, nlen + 1);
        if (!qmxmod_entry_kind(ep, buffer, &isdir)) {
            return true;
        }
        if (isdir && subdirs && strcmp(ep->d_name, "CVS") != 0) {
            // The two sides must agree: the module listing takes only module files, while the data
            // and script listings take everything else.
            folders.emplace_back(ep->d_name);
        } else if (!isdir && is_module_file(ep->d_name) == (req.kind == list_kind::yang)) {
            // Cuts the file name off again, since show_file prints folder and name separately.
            buffer[len] = '\0';
            show_file(req, buffer, ep->d_name);
        }
        return true;
    });
    closedir(dp);
    status_t res = NO_ERR;
    for (const std::string &folder : folders) {
        memcpy(buffer + len, folder.c_str(), folder.size());
        buffer[len + folder.size()] = '/';
        buffer[len + folder.size() + 1] = '\0';
        res = list_files_in_dir(req, buffer, true);
        if (res != NO_ERR) {
            break;
        }
    }
    buffer[len] = '\0';
    return res;
}

status_t list_files_in_pathlist(const list_req &req, const char *pathlist, char *buffer) {
    const char *cursor = pathlist;
    status_t res = NO_ERR;
    // The size passed is one short of the buffer, which keeps a place for the slash added next.
    while (qmxmod_next_path_entry(&cursor, buffer, QMXMOD_MAX_PATHLEN - 1, &res)) {
        strcat(buffer, "/");
        res = list_files_in_dir(req, buffer, false);
        if (res != NO_ERR) {
            break;
        }
    }
    return res;
}

status_t list_files(const list_req &req, const char *pathlist, const char *subdir) {
    auto *buf = static_cast<char *>(qmx_mem_alloc(QMXMOD_MAX_PATHLEN));
    if (!buf) {
        return ERR_INT_MALLOC_FAILED;
    }
    strcpy(buf, "./");
    status_t res = list_files_in_dir(req, buf, false);
    if (res == NO_ERR && pathlist) {
        res = list_files_in_pathlist(req, pathlist, buf);
    }
    for (const char *root :
         {qmxmod_get_home(), qmxmod_get_tesk_home(), qmxmod_get_tesk_install_env(), qmxmod_get_pwd()}) {
        uint32_t len = 0;
        // Roots that are unset or whose path cannot be built are passed over without an error;
        // once a listing has failed, the remaining roots are skipped.
        if (res == NO_ERR && root && make_pathspec(buf, QMXMOD_MAX_PATHLEN, root, subdir, &len) == NO_ERR) {
            res = list_files_in_dir(req, buf, true);
        }
    }
    qmx_mem_free(buf);
    if (req.tostdout) {
        log_stdout("\n");
    } else {
        log_write("\n");
    }
    return res;
}

}  // namespace

status_t qmxmod_list_data_files(uint32_t mode, boolean tostdout) {
    return list_files({list_kind::data, mode, tostdout}, qmxmod_get_datapath(), "data");
}

status_t qmxmod_list_script_files(uint32_t mode, boolean tostdout) {
    return list_files({list_kind::script, mode, tostdout}, qmxmod_get_runpath(), "scripts");
}

status_t qmxmod_list_yang_files(uint32_t mode, boolean tostdout) {
    return list_files({list_kind::yang, mode, tostdout}, qmxmod_get_modpath(), "modules");
}
