// The search for one module file and its hand-over to the parser.

#include "qmxmod_search.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "qmxmod.h"
#include "qmxmod_dirs.h"
#include "qmxmod_scan.h"
#include "xml_util.h"
#include "yang_pcb.h"

namespace {

bool is_sep(char ch) {
    return ch == '/' || ch == '\\';
}

const char *or_empty(const xmlChar *s) {
    return s ? to_char(s) : "";
}

// What the search of one module carries through the folders.
struct search_req {
    yang_pcb_t *pcb;
    uint32_t ptyp;
    const xmlChar *modname;
    const xmlChar *revision;  // NULL for none
};

bool is_spec_kind(qmxmod_cand_kind_t kind) {
    return kind == QMXMOD_CAND_YANG_SPEC || kind == QMXMOD_CAND_YIN_SPEC;
}

// Gives the length for the error text of try_module, without the closing NUL. Name ietf-ip with
// revision 2018-02-22 as YANG needs 7 + (10 + 1 for the @) + 5 = 23; an empty or null revision
// adds nothing.
uint32_t filename_len(const xmlChar *modname, const xmlChar *revision, bool isyang) {
    return xml_strlen(modname) + (revision && *revision ? xml_strlen(revision) + 1 : 0) + (isyang ? 5 : 4);
}

// A candidate file spec of the folder, read as its extension says; a failure is recorded.
status_t try_candidate(const search_req &req, char *buffer, boolean *found) {
    const bool isyang = std::string_view(buffer).ends_with(".yang");
    // The name arguments are null because the buffer already holds the whole path. The failure is
    // therefore recorded here, under the name and revision of the request.
    status_t res =
        try_module(buffer, QMXMOD_MAX_PATHLEN, nullptr, nullptr, nullptr, nullptr,
                   isyang ? QMXMOD_CAND_YANG_SPEC : QMXMOD_CAND_YIN_SPEC, true, found, req.pcb, req.ptyp);
    if (res != NO_ERR) {
        add_failed_module(req.modname, req.revision, req.pcb, res);
    }
    return res;
}

// Without revision: name.yang, name.yin, else the highest name@*.yang or name@*.yin of this
// folder alone. *done when one was tried (the folder's subtree is then not searched).
status_t try_plain_or_newest(const search_req &req, char *buffer, size_t len, boolean *found, bool *done) {
    const std::string_view name(to_char(req.modname));
    // The undated name goes first and .yang before .yin, so foo.yang wins over foo@2021-05-01.yang
    // beside it. A missing file lets the loop go on, while one that exists settles this folder,
    // whatever the parser makes of it.
    for (const char *ext : {".yang", ".yin"}) {
        std::string file = std::string(name) + ext;
        memcpy(buffer + len, file.c_str(), file.size() + 1);
        struct stat sb;
        if (stat(buffer, &sb) != 0) {
            continue;
        }
        *done = true;
        // A folder or other non-regular entry under this name ends the whole search through *found
        // instead of being passed over.
        if (!S_ISREG(sb.st_mode)) {
            *found = true;
            return ERR_BAD_FILENAME;
        }
        return try_candidate(req, buffer, found);
    }
    buffer[len] = '\0';
    DIR *dp = opendir(buffer);
    if (!dp) {
        return NO_ERR;
    }
    const std::string prefix = std::string(name) + "@";
    std::string best;
    qmxmod_each_visible_entry(dp, [&](const struct dirent *ep) {
        std::string_view file(ep->d_name);
        boolean isdir = false;
        // Comparing the names as text puts yyyy-mm-dd dates in order and makes the result
        // independent of the listing order: foo@2020-01-01.yang loses to foo@2021-05-01.yin. On
        // equal dates .yin beats .yang, because i sorts after a. The @ in the prefix keeps
        // foo-types@2020-01-01.yang out when foo is asked for.
        if (file.size() > prefix.size() && file.starts_with(prefix) &&
            (file.ends_with(".yang") || file.ends_with(".yin")) && file > best &&
            len + file.size() < QMXMOD_MAX_PATHLEN) {
            memcpy(buffer + len, ep->d_name, file.size() + 1);
            if (qmxmod_entry_kind(ep, buffer, &isdir) && !isdir) {
                best = file;
            }
        }
        return true;
    });
    closedir(dp);
    buffer[len] = '\0';
    if (best.empty()) {
        return NO_ERR;
    }
    *done = true;
    memcpy(buffer + len, best.c_str(), best.size() + 1);
    return try_candidate(req, buffer, found);
}

// name@<10 characters>.yang/.yin (beginning with the revision when one is asked for), or,
// with a revision, name.yang/.yin (the parser then checks the revision inside).
bool is_candidate(const search_req &req, std::string_view file) {
    const std::string_view name(to_char(req.modname));
    if (!file.starts_with(name)) {
        return false;
    }
    std::string_view rest = file.substr(name.size());
    if (req.revision && (rest == ".yang" || rest == ".yin")) {
        return true;
    }
    // After the name come @, ten characters and the extension: @2018-02-22.yang has 1 + 10 + 5 =
    // 16 characters, the .yin form 15, and the extension starts at offset 11 in both. When foo is
    // asked for, foo-types@2018-02-22.yang leaves 22 characters and is refused.
    if ((rest.size() != 16 && rest.size() != 15) || rest[0] != '@') {
        return false;
    }
    std::string_view ext = rest.substr(11);
    if (ext != ".yang" && ext != ".yin") {
        return false;
    }
    // The revision is matched as a prefix, so 2018-02 accepts foo@2018-02-22.yang.
    return !req.revision || rest.substr(1).starts_with(to_char(req.revision));
}

status_t scan_dir(const search_req &req, char *buffer, boolean *found, qmxmod_folder_chain_t &chain);

// Every entry of the folder: subfolders at once, then candidates, in listing order.
status_t scan_listing(const search_req &req, char *buffer, size_t len, boolean *found,
                      qmxmod_folder_chain_t &chain) {
    DIR *dp = qmxmod_open_walk_dir(buffer, chain);
    if (!dp) {
        return NO_ERR;
    }
    status_t last = NO_ERR;
    // One buffer serves the whole recursion. The text before len stays untouched at this level,
    // and deeper levels write behind it: from /a/ the entry b becomes /a/b, then /a/b/ in
    // scan_dir, and the next entry is copied in at offset 3 again with its own NUL.
    qmxmod_each_visible_entry(dp, [&](const struct dirent *ep) {
        const size_t entlen = strlen(ep->d_name);
        boolean isdir = false;
        if (len + entlen >= QMXMOD_MAX_PATHLEN) {
            return true;
        }
        memcpy(buffer + len, ep->d_name, entlen + 1);
        if (qmxmod_entry_kind(ep, buffer, &isdir)) {
            // A subfolder is searched to its end before the next entry is looked at, so the first
            // match in listing order wins, even if a later folder holds a higher revision.
            if (isdir && strcmp(ep->d_name, "CVS") != 0) {
                last = scan_dir(req, buffer, found, chain);
            } else if (!isdir && is_candidate(req, ep->d_name)) {
                last = try_candidate(req, buffer, found);
            }
        }
        return !*found;
    });
    qmxmod_close_walk_dir(dp, chain);
    buffer[len] = '\0';
    return last;
}

// buffer must hold at least one character, since the last one decides whether a separator is
// added. Without a revision try_plain_or_newest goes first, and if it settles the folder, the
// subfolders are not read, even when the file was turned down for its version. With a revision the
// listing is walked straight away.
status_t scan_dir(const search_req &req, char *buffer, boolean *found, qmxmod_folder_chain_t &chain) {
    size_t len = strlen(buffer);
    const size_t revlen = req.revision ? xml_strlen(req.revision) : 0;
    if (len + xml_strlen(req.modname) + revlen + 2 > QMXMOD_MAX_PATHLEN - 1) {
        *found = true;
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    if (!is_sep(buffer[len - 1])) {
        buffer[len++] = '/';
        buffer[len] = '\0';
    }
    if (!req.revision) {
        bool done = false;
        status_t res = try_plain_or_newest(req, buffer, len, found, &done);
        buffer[len] = '\0';
        if (done) {
            return res;
        }
    }
    return scan_listing(req, buffer, len, found, chain);
}

}  // namespace

// *found means that the search must stop, not that a module was read. NO_ERR with *found false
// sends the caller on to the next candidate, and an error with *found true ends the search with
// that error. With usebuff the path in buffer is kept, otherwise it is built from root and subdir;
// the file name is appended when modname is given.
status_t try_module(char *buffer, uint32_t bufflen, const char *root, const char *subdir,
                    const xmlChar *modname, const xmlChar *revision, qmxmod_cand_kind_t kind, boolean usebuff,
                    boolean *found, yang_pcb_t *pcb, uint32_t ptyp) {
    *found = false;
    if (kind < QMXMOD_CAND_YANG || kind > QMXMOD_CAND_YIN_SPEC) {
        QMX_INTERNAL_ERROR();
        *found = true;
        return ERR_INT_INVALID_VALUE;
    }
    const bool isyang = kind == QMXMOD_CAND_YANG || kind == QMXMOD_CAND_YANG_SPEC;
    uint32_t len = 0;
    if (!usebuff) {
        status_t res = make_pathspec(buffer, bufflen, root, subdir, &len);
        if (res != NO_ERR) {
            *found = true;
            return res;
        }
    } else {
        len = static_cast<uint32_t>(strlen(buffer));
    }
    if (modname &&
        yang_copy_filename(modname, revision, to_xml(buffer + len), bufflen - len, isyang) != NO_ERR) {
        const unsigned want = len + filename_len(modname, revision, isyang);
        // A name that does not fit under this root leaves *found false, as a later root may have a
        // shorter path.
        if (!usebuff) {
            log_info("\nqmxmod: Filename too long error. Max: %d Got %u", static_cast<int>(bufflen), want);
            return ERR_SYS_BUFFER_OVERFLOW_ERROR;
        }
        log_error("\nqmxmod: Filename too long error. Max: %d Got %u\n", static_cast<int>(bufflen), want);
        *found = true;
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    status_t res = yang_parse_from_filespec(to_xml(buffer), pcb, ptyp, isyang);
    // The parser turned the file down for its version. Passing this on as a plain miss keeps the
    // file from hiding a match in a later folder.
    if (res == ERR_WRONG_VERSION) {
        return NO_ERR;
    }
    // For a name built from the request a missing file is the normal case, and the next one is
    // tried. A complete path was named by the caller or seen in a folder, so there the error is
    // passed on, with *found still false.
    if (res == ERR_MISSING_FILE || res == ERR_XML_READER_START_FAILED) {
        return is_spec_kind(kind) ? res : NO_ERR;
    }
    *found = true;
    return res;
}

status_t scan_module_in_dir(yang_pcb_t *pcb, uint32_t ptyp, char *buffer, const xmlChar *modname,
                            const xmlChar *revision, boolean *found) {
    QMX_RET_IF_MISSING(!pcb || !buffer || !modname || !found, ERR_MISSING_PARAMETER);
    *found = false;
    log_debug4("\nqmxmod: Start search dir for '%s'", to_char(modname));
    if (!*buffer) {
        return ERR_OPERATION_FAILED;
    }
    if (!*modname) {
        return ERR_INVALID_VALUE;
    }
    // An empty revision must become nullptr: scan_dir tests just the pointer, and an empty string
    // would make it skip the choice of the newest file.
    const search_req req{pcb, ptyp, modname, revision && *revision ? revision : nullptr};
    qmxmod_folder_chain_t chain;
    return scan_dir(req, buffer, found, chain);
}

// With subfolders on, the tree under the root is walked and try_candidate records the failures.
// With them off, name[@revision].yang and then .yin are tried directly in the folder, so a request
// without revision misses a file with a date in its name, and failures are recorded here.
status_t search_root_dir(const char *root, char *buffer, const xmlChar *modname, const xmlChar *revision,
                         yang_pcb_t *pcb, uint32_t ptyp, boolean usemodules, boolean *found) {
    *found = false;
    if (strlen(root) > QMXMOD_MAX_PATHLEN - 1) {
        *found = true;
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    const char *subdir = usemodules ? "modules" : nullptr;
    if (qmxmod_get_subdirs()) {
        uint32_t len = 0;
        status_t res = make_pathspec(buffer, QMXMOD_MAX_PATHLEN, root, subdir, &len);
        if (res != NO_ERR) {
            *found = true;
            return res;
        }
        return scan_module_in_dir(pcb, ptyp, buffer, modname, revision, found);
    }
    status_t res = try_module(buffer, QMXMOD_MAX_PATHLEN, root, subdir, modname, revision, QMXMOD_CAND_YANG,
                              false, found, pcb, ptyp);
    if (!*found && res == NO_ERR) {
        res = try_module(buffer, QMXMOD_MAX_PATHLEN, root, subdir, modname, revision, QMXMOD_CAND_YIN, false,
                         found, pcb, ptyp);
    }
    if (*found && res != NO_ERR) {
        add_failed_module(modname, revision, pcb, res);
    }
    return res;
}

// Expands the entries of the list one by one and searches them as roots without the modules
// subfolder, until *found is set or the list ends. entry needs its own memory because the search
// overwrites buffer.
status_t check_module_pathlist(const char *pathlist, char *buffer, const xmlChar *modname,
                               const xmlChar *revision, yang_pcb_t *pcb, uint32_t ptyp, boolean *found) {
    *found = false;
    auto *entry = static_cast<char *>(qmx_mem_alloc(QMXMOD_MAX_PATHLEN));
    if (!entry) {
        *found = true;
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = NO_ERR;
    const char *cursor = pathlist;
    while (!*found) {
        status_t cut = NO_ERR;
        if (!qmxmod_next_path_entry(&cursor, entry, QMXMOD_MAX_PATHLEN, &cut)) {
            if (cut != NO_ERR) {  // an entry too long ends the whole search
                *found = true;
                res = cut;
            }
            break;
        }
        xmlChar *expanded = qmx_get_source(to_xml(entry), &res);
        if (!expanded) {
            // this list ends; the search goes on with the next root, unless memory ran out:
            // then no later root can be read either, and the load fails as it is
            *found = res == ERR_INT_MALLOC_FAILED;
            break;
        }
        res = search_root_dir(to_char(expanded), buffer, modname, revision, pcb, ptyp, false, found);
        qmx_mem_free(expanded);
    }
    qmx_mem_free(entry);
    return res;
}

// ---------------------------------------------------------------- failed modules

yang_node_t *find_failed_module(const yang_pcb_t *pcb, const xmlChar *modname, const xmlChar *revision) {
    QMX_RET_IF_MISSING(!pcb || !modname, nullptr);
    for (auto *node = dlq_firstRec<yang_node_t>(&pcb->failedQ); node; node = dlq_nextRec(node)) {
        // A revision missing on either side counts as a match: a record of foo without one also
        // answers for foo at 2018-02-22, and the other way round.
        if (node->failed && xml_strcmp(node->failed, modname) == 0 &&
            (!revision || !node->failedrev || xml_strcmp(node->failedrev, revision) == 0)) {
            return node;
        }
    }
    return nullptr;
}

// NO_ERR does not prove that a record was added, as it is also returned for the skipped cases.
// Because find_failed_module is asked first, the earliest failure of a module is the one kept, and
// several layers of the search may report the same one.
status_t add_failed_module(const xmlChar *modname, const xmlChar *revision, yang_pcb_t *pcb, status_t res) {
    QMX_RET_IF_MISSING(!modname || !pcb, ERR_MISSING_PARAMETER);
    if (pcb->searchmode || pcb->automode || pcb->keepmode || res == ERR_WRONG_VERSION ||
        find_failed_module(pcb, modname, revision)) {
        return NO_ERR;
    }
    yang_node_t *node = yang_new_node();
    if (!node) {
        return ERR_INT_MALLOC_FAILED;
    }
    node->failed = xml_strdup(modname);
    node->failedrev = revision ? xml_strdup(revision) : nullptr;
    if (!node->failed || (revision && !node->failedrev)) {
        yang_free_node(node);
        return ERR_INT_MALLOC_FAILED;
    }
    node->res = res;
    dlq_enque(&node->qhdr, &pcb->failedQ);
    return NO_ERR;
}

// ---------------------------------------------------------------- one load

namespace {

// A name the library's own callers give as a file: *.yang, *.yin, or a path (read as YIN).
bool file_spec_kind(const xmlChar *modname, qmxmod_cand_kind_t *kind) {
    std::string_view name(to_char(modname));
    const size_t dot = name.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    // The extension decides before the path does: dir/foo.yang is read as YANG, while dir/foo,
    // ./foo and foo.yin are read as YIN. A bare foo, or foo.bar with neither extension, is no file
    // spec and goes on to the search.
    if (dot != std::string_view::npos && ext == "yang") {
        *kind = QMXMOD_CAND_YANG_SPEC;
        return true;
    }
    if ((dot != std::string_view::npos && ext == "yin") || is_sep(name[0]) || name[0] == '.' ||
        name.find_first_of("/\\") != std::string_view::npos) {
        *kind = QMXMOD_CAND_YIN_SPEC;
        return true;
    }
    return false;
}

// Names from a server or from a module being parsed never name a file of their own.
bool untrusted_load(const yang_pcb_t *pcb, uint32_t ptyp) {
    // When this is true, load_module skips file_spec_kind, so a name with a slash or an extension
    // is handled as a module name, and check_module_name also demands a revision in full date
    // form.
    return pcb->automode || ptyp != YANG_PT_TOP;
}

bool valid_revision_date(const xmlChar *revision) {
    std::string_view rev(to_char(revision));
    if (rev.size() != 10) {
        return false;
    }
    // Positions 4 and 7 must be dashes and the other eight digits. This tests the form and not the
    // calendar, so 2018-99-99 passes.
    for (size_t i = 0; i < rev.size(); i++) {
        const bool dash = i == 4 || i == 7;
        if (dash ? rev[i] != '-' : (rev[i] < '0' || rev[i] > '9')) {
            return false;
        }
    }
    return true;
}

// The spec is copied because try_module takes a writable buffer. A failure here is returned
// without a record in failedQ, and *retmod is set on success alone.
status_t load_file_spec(const xmlChar *filespec, yang_pcb_t *pcb, uint32_t ptyp, qmxmod_cand_kind_t kind,
                        qmx_module_t **retmod) {
    const uint32_t len = xml_strlen(filespec);
    if (len >= QMXMOD_MAX_PATHLEN) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    auto *buf = static_cast<char *>(qmx_mem_alloc(QMXMOD_MAX_PATHLEN));
    if (!buf) {
        return ERR_INT_MALLOC_FAILED;
    }
    memcpy(buf, filespec, len + 1);
    boolean found = false;
    status_t res = try_module(buf, QMXMOD_MAX_PATHLEN, nullptr, nullptr, nullptr, nullptr, kind, true, &found,
                              pcb, ptyp);
    qmx_mem_free(buf);
    if (res == ERR_MISSING_FILE) {
        log_error("\nError: file not found (%s)\n", to_char(filespec));
    } else if (res == NO_ERR && retmod) {
        *retmod = pcb->top;
    }
    return res;
}

// A module found in the registry stands for the file.
status_t use_registered(yang_pcb_t *pcb, qmx_module_t *mod, qmx_module_t **retmod) {
    log_debug2("\nqmxmod: Using module '%s' already loaded", or_empty(mod->name));
    log_debug2("\nSource: %s", or_empty(mod->source));
    if (!pcb->top) {
        pcb->top = mod;
        pcb->topfound = true;
    }
    // The stored status becomes the result of this load, so a module registered with an error
    // fails again here, though *retmod is still set to it.
    const status_t res = mod->status;
    // The flag is cleared before the callbacks run, so a nested load of the same module does not
    // start them a second time. A module with an error loses the flag without a call.
    if (mod->load_cb_pending) {
        mod->load_cb_pending = false;
        if (res == NO_ERR) {
            invoke_load_callbacks(mod);
        }
    }
    if (retmod) {
        *retmod = mod;
    }
    return res;
}

// A reused module is not parsed again, so some loads are kept away from the registry: includes,
// the top module in automode, savetkc while tkc is still null, and keepmode. An import in automode
// can still be served from it.
bool reuse_allowed(const yang_pcb_t *pcb, uint32_t ptyp) {
    return ptyp != YANG_PT_INCLUDE && !(pcb->automode && ptyp == YANG_PT_TOP) &&
           !(pcb->savetkc && !pcb->tkc) && !pcb->keepmode;
}

// The roots in their order, until one reports found.
status_t search_roots(const search_req &req, char *buf, boolean *found) {
    const xmlChar *name = req.modname;
    const xmlChar *rev = req.revision;
    status_t res = NO_ERR;
    // The order of the roots decides which copy of a module wins, and a newer revision under a
    // later root is not looked at. The next root overwrites res, so an error that came without
    // *found is lost and load_module reports ERR_MODULE_NOT_FOUND instead.
    if (const char *alt = qmxmod_get_altpath()) {
        res = search_root_dir(alt, buf, name, rev, req.pcb, req.ptyp, false, found);
        if (*found) {
            return res;
        }
    }
    char cwd[QMX_FILE_CWD_BUFFLEN];
    log_debug4("\nqmxmod: Start current dir '%s'", getcwd(cwd, sizeof(cwd)) ? cwd : "");
    // This setting works together with the general one: check_module_pathlist leads to
    // search_root_dir, which walks the tree if qmxmod_get_subdirs is on and otherwise tries the
    // two direct names.
    if (!qmx_get_cwd_subdirs()) {
        res = try_module(buf, QMXMOD_MAX_PATHLEN, nullptr, nullptr, name, rev, QMXMOD_CAND_YANG, false, found,
                         req.pcb, req.ptyp);
        if (!*found && res == NO_ERR) {
            res = try_module(buf, QMXMOD_MAX_PATHLEN, nullptr, nullptr, name, rev, QMXMOD_CAND_YIN, false,
                             found, req.pcb, req.ptyp);
        }
    } else {
        res = check_module_pathlist(".", buf, name, rev, req.pcb, req.ptyp, found);
    }
    for (const char *list : {qmxmod_get_loadpath(), qmxmod_get_modpath()}) {
        if (!*found && list) {
            res = check_module_pathlist(list, buf, name, rev, req.pcb, req.ptyp, found);
        }
    }
    for (const char *root : {qmxmod_get_home(), qmxmod_get_tesk_home(), qmxmod_get_tesk_install()}) {
        if (!*found && root) {
            res = search_root_dir(root, buf, name, rev, req.pcb, req.ptyp, true, found);
        }
    }
    const char *home = qmxmod_get_home();
    const char *pwd = qmxmod_get_pwd();
    // Both roots are searched through their modules subfolder, so an equal pair would repeat the
    // work. The comparison is by text: /w and /w/ count as different.
    if (!*found && pwd && home && strcmp(pwd, home) == 0) {
        log_debug4("\nqmxmod: Skip start_dir, same as HOME dir");
    } else if (!*found && pwd) {
        res = search_root_dir(pwd, buf, name, rev, req.pcb, req.ptyp, true, found);
    }
    if (const char *cache = qmxmod_get_quarn_cache_dir(); !*found && cache) {
        res = search_root_dir(cache, buf, name, rev, req.pcb, req.ptyp, false, found);
    }
    return res;
}

// What a found search hands back: the module, or, after a failure, nothing of a record that
// never reached a queue.
status_t finish_found(yang_pcb_t *pcb, uint32_t ptyp, status_t res, qmx_module_t **retmod) {
    // A failed top load or import hands back no module, and *retmod keeps the nullptr set by
    // load_module. A failed include goes on below and still hands back what pcb->retmod holds.
    if (res != NO_ERR && ptyp != YANG_PT_INCLUDE) {
        if (pcb->retmod && !pcb->retmod->added) {
            log_debug("\nFree retmod import %p (%s)", static_cast<void *>(pcb->retmod),
                      or_empty(pcb->retmod->name));
            qmx_free_module(pcb->retmod);
            pcb->retmod = nullptr;
        }
        return res;
    }
    qmx_module_t *mod = ptyp == YANG_PT_TOP ? (pcb->top ? pcb->top : pcb->retmod) : pcb->retmod;
    // An included submodule gets the top module as parent, unless it has one already or is the top
    // module itself.
    if (mod && ptyp == YANG_PT_INCLUDE && !mod->parent && mod != pcb->top) {
        mod->parent = pcb->top;
    }
    if (!mod && res == NO_ERR && ptyp == YANG_PT_IMPORT) {
        QMX_INTERNAL_ERROR();
    }
    if (retmod) {
        *retmod = mod;
    }
    return res;
}

// The name (and revision) that may name a module file; 228, recorded, otherwise.
status_t check_module_name(const search_req &req) {
    if (!qmx_valid_name(req.modname, xml_strlen(req.modname))) {
        log_error("\nError: Invalid module name (%s)\n", to_char(req.modname));
    } else if (req.revision && untrusted_load(req.pcb, req.ptyp) && !valid_revision_date(req.revision)) {
        log_error("\nError: Invalid revision date '%s' for module '%s'\n", to_char(req.revision),
                  to_char(req.modname));
    } else {
        return NO_ERR;
    }
    add_failed_module(req.modname, req.revision, req.pcb, ERR_INVALID_NAME);
    return ERR_INVALID_NAME;
}

}  // namespace

// Goes from the cheapest answer to the dearest: a name that is itself a file, a registered module,
// then the search of the roots. The file spec is tested before check_module_name, which is meant
// for plain names, and its load takes no account of the revision.
status_t load_module(const xmlChar *modname, const xmlChar *revision, yang_pcb_t *pcb, uint32_t ptyp,
                     qmx_module_t **retmod) {
    QMX_RET_IF_MISSING(!modname || !pcb, ERR_MISSING_PARAMETER);
    if (retmod) {
        *retmod = nullptr;
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\nAttempting to load module '%s'", to_char(modname));
        if (revision) {
            log_debug2_append(" r:%s", to_char(revision));
        }
    } else {
        log_debug("\nload_module called for '%s'", to_char(modname));
    }
    qmxmod_cand_kind_t kind = QMXMOD_CAND_YANG_SPEC;
    if (!untrusted_load(pcb, ptyp) && file_spec_kind(modname, &kind)) {
        return load_file_spec(modname, pcb, ptyp, kind, retmod);
    }
    const search_req req{pcb, ptyp, modname, revision && *revision ? revision : nullptr};
    status_t res = check_module_name(req);
    if (res != NO_ERR) {
        return res;
    }
    if (qmx_module_t *mod = reuse_allowed(pcb, ptyp) ? qmx_find_module(modname, req.revision) : nullptr) {
        return use_registered(pcb, mod, retmod);
    }
    // An already registered riro-vazaduv is used in place of ietf-netconf. If it is not
    // registered, ietf-netconf is searched for like other modules.
    if (!pcb->searchmode && xml_strcmp(modname, to_xml("ietf-netconf")) == 0) {
        if (qmx_module_t *mod = qmx_find_module(to_xml("riro-vazaduv"), nullptr)) {
            log_debug("\nqmxmod: cannot load 'ietf-netconf'; 'riro-vazaduv' already loaded");
            return use_registered(pcb, mod, retmod);
        }
    }
    auto *buf = static_cast<char *>(qmx_mem_alloc(QMXMOD_MAX_PATHLEN));
    if (!buf) {
        return ERR_INT_MALLOC_FAILED;
    }
    pcb->retmod = nullptr;  // set again by this load's parse
    boolean found = false;
    res = search_roots(req, buf, &found);
    qmx_mem_free(buf);
    if (!found) {
        add_failed_module(modname, req.revision, pcb, ERR_MODULE_NOT_FOUND);
        return ERR_MODULE_NOT_FOUND;
    }
    // search_root_dir or try_candidate may have recorded this failure already, and
    // add_failed_module then drops the repeat. The call is needed for failures they do not see,
    // such as those of the direct tries in the current folder.
    if (res != NO_ERR) {
        add_failed_module(modname, req.revision, pcb, res);
    }
    return finish_found(pcb, ptyp, res, retmod);
}
