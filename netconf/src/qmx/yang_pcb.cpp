// YANG parser control block, node records, module file names and the parse entry.

#include "yang_pcb.h"

#include <cstring>
#include <string_view>

#include "log.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "tk.h"
#include "xml_util.h"
#include "yang_parse.h"

namespace {

// Takes the pointer by reference so that the owner's field is cleared too and no stale pointer
// stays behind.
void free_text(xmlChar *&text) {
    qmx_mem_free(text);
    text = nullptr;
}

// Copy of an optional text: true when there was nothing to copy or the copy was made.
bool copy_opt(const xmlChar *src, xmlChar **dst) {
    *dst = src ? xml_strdup(src) : nullptr;
    return !src || *dst;
}

// The extension is given without its dot and matched by case. With "yang", the name "a.yang"
// passes (6 is more than 5, and the dot is at index 1), while ".yang" fails because 5 is not more
// than 5.
bool ends_with_ext(const xmlChar *filename, std::string_view ext) {
    QMX_RET_IF_MISSING(!filename, false);
    std::string_view name(to_char(filename));
    // At least one character before the dot.
    return name.size() > ext.size() + 1 && name.substr(name.size() - ext.size()) == ext &&
           name[name.size() - ext.size() - 1] == '.';
}

// The hook behind yang_parse_from_filespec. It is never NULL, since yang_set_parse_entry puts the
// built-in parser back when given NULL.
yang_parse_entry_t parse_entry = yang_parse_module_file;

}  // namespace

// ---------------------------------------------------------------- control block

yang_pcb_t *yang_new_pcb(void) {
    auto *pcb = static_cast<yang_pcb_t *>(qmx_mem_zalloc(sizeof(yang_pcb_t)));
    if (!pcb) {
        return nullptr;
    }
    // The zeroed block has its flags off and pointers NULL, but the queue headers need their own
    // setup before yang_free_pcb can drain them.
    dlq_createSQue(&pcb->allimpQ);
    dlq_createSQue(&pcb->impchainQ);
    dlq_createSQue(&pcb->failedQ);
    // A snapshot: changing the setting later does not affect a block that already exists.
    pcb->savedescr = qmx_get_save_descriptions();
    return pcb;
}

void yang_free_pcb(yang_pcb_t *pcb) {
    QMX_VOID_QUIET_IF_MISSING(!pcb);
    qmx_module_t *top = pcb->top;
    // Decides whether the top module goes with the block. One marked topfound stays. A submodule
    // is freed; a main module is freed only if neither topadded nor its own added flag is set and
    // it was parsed in search or keep mode or has failed. So a failed module that was not added is
    // freed, while one that parsed well outside both modes is left alone.
    if (top && !pcb->topfound &&
        (!top->ismod || (!pcb->topadded && !top->added &&
                         (pcb->searchmode || pcb->keepmode || (top->flags & YANG_MODFL_FAILED))))) {
        qmx_free_module(top);
    }
    yang_clean_import_ptrQ(&pcb->allimpQ);
    // The block frees the token chain it still points to, so code that frees the chain sooner has
    // to clear tkc.
    tk_free_chain(pcb->tkc);
    yang_clean_nodeQ(&pcb->impchainQ);
    yang_clean_nodeQ(&pcb->failedQ);
    qmx_mem_free(pcb);
}

void yang_pcb_free_top(yang_pcb_t *pcb) {
    QMX_VOID_IF_MISSING(!pcb);
    // Only a module that freetop assigns to the block and that was not added is freed. Clearing
    // top afterwards keeps yang_free_pcb from freeing it again.
    if (pcb->top && pcb->freetop && !pcb->topadded) {
        qmx_free_module(pcb->top);
        pcb->top = nullptr;
        pcb->freetop = false;
    }
}

void yang_discard_top_module(yang_pcb_t *pcb) {
    yang_pcb_free_top(pcb);
}

void yang_set_in_yangdata(yang_pcb_t *pcb, boolean flag) {
    QMX_VOID_IF_MISSING(!pcb);
    pcb->in_yangdata = flag;
}

boolean yang_is_in_yangdata(const yang_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, false);
    return pcb->in_yangdata;
}

// ---------------------------------------------------------------- node records

yang_node_t *yang_new_node(void) {
    return static_cast<yang_node_t *>(qmx_mem_zalloc(sizeof(yang_node_t)));
}

void yang_free_node(yang_node_t *node) {
    QMX_VOID_QUIET_IF_MISSING(!node);
    // The node owns submod and the two failed texts. Its mod and name are not freed here, so they
    // must belong to something else that outlives the node.
    if (node->submod) {
        qmx_free_module(node->submod);
    }
    qmx_mem_free(node->failed);
    qmx_mem_free(node->failedrev);
    qmx_mem_free(node);
}

void yang_clean_nodeQ(dlq_hdr_t *que) {
    QMX_VOID_IF_MISSING(!que);
    // Empties the queue but leaves its header usable, so it can be filled again.
    while (auto *node = dlq_dequeRec<yang_node_t>(que)) {
        yang_free_node(node);
    }
}

void yang_dump_nodeQ(const dlq_hdr_t *que, const char *label) {
    QMX_VOID_IF_MISSING(!que);
    if (log_get_debug_level() < LOG_DEBUG_DEBUG3) {
        return;
    }
    if (label) {
        log_debug3("\n%s Q:", label);
    }
    for (auto *node = dlq_firstRec<yang_node_t>(que); node; node = dlq_nextRec(node)) {
        // A record without a name is shown by the text in failed, and by an empty string when both
        // are NULL.
        const xmlChar *name = node->name ? node->name : node->failed;
        log_debug3("\nNode %s ", name ? to_char(name) : "");
        if (node->res != NO_ERR) {
            log_debug3_append("res: %s ", status_text(node->res));
        }
        if (node->mod) {
            // The prefix and "mod:" join into one word, so a submodule prints as "submod:" and its
            // name.
            log_debug3_append("%smod:%s", node->mod->ismod ? "" : "sub",
                              node->mod->name ? to_char(node->mod->name) : "");
        }
    }
    log_debug3_append("\n");
}

// ---------------------------------------------------------------- import pointers

yang_import_ptr_t *yang_new_import_ptr(const xmlChar *modname, const xmlChar *modprefix,
                                       const xmlChar *revision, const xmlChar *descr, const xmlChar *ref) {
    auto *imp = static_cast<yang_import_ptr_t *>(qmx_mem_zalloc(sizeof(yang_import_ptr_t)));
    if (!imp) {
        return nullptr;
    }
    // Stops at the first failed copy; later fields are still NULL from the zeroed allocation, so
    // the common free function can take the partial record.
    if (!copy_opt(modname, &imp->modname) || !copy_opt(modprefix, &imp->modprefix) ||
        !copy_opt(revision, &imp->revision) || !copy_opt(descr, &imp->descr) || !copy_opt(ref, &imp->ref)) {
        yang_free_import_ptr(imp);
        return nullptr;
    }
    return imp;
}

void yang_free_import_ptr(yang_import_ptr_t *impptr) {
    QMX_VOID_QUIET_IF_MISSING(!impptr);
    // The list holds the addresses of the fields, so free_text can clear them in place. A text
    // field added to the record has to be added here and to the copies in yang_new_import_ptr.
    for (xmlChar **text :
         {&impptr->modname, &impptr->modprefix, &impptr->revision, &impptr->descr, &impptr->ref}) {
        free_text(*text);
    }
    qmx_mem_free(impptr);
}

void yang_clean_import_ptrQ(dlq_hdr_t *que) {
    QMX_VOID_IF_MISSING(!que);
    while (auto *imp = dlq_dequeRec<yang_import_ptr_t>(que)) {
        yang_free_import_ptr(imp);
    }
}

yang_import_ptr_t *yang_find_import_ptr(const dlq_hdr_t *que, const xmlChar *modname) {
    QMX_RET_IF_MISSING(!que || !modname, nullptr);
    for (auto *imp = dlq_firstRec<yang_import_ptr_t>(que); imp; imp = dlq_nextRec(imp)) {
        // Matches by module name alone: of two imports of one module with different revisions, the
        // one queued first is returned.
        if (imp->modname && xml_strcmp(imp->modname, modname) == 0) {
            return imp;
        }
    }
    return nullptr;
}

int32_t yang_compare_revision_dates(const xmlChar *date1, const xmlChar *date2) {
    QMX_RET_QUIET_IF_MISSING(!date1 || !date2, 0);
    // Text order equals date order for YYYY-MM-DD, as the fields have fixed width and run from
    // year to day: "2023-11-05" sorts before "2024-01-02". A missing date gives 0, the same as
    // equal dates, so a caller that cares must test for NULL itself.
    return xml_strcmp(date1, date2);
}

// ---------------------------------------------------------------- file names

namespace {

// Length of name[@revision].ext; the revision counts only when it is not empty.
size_t filename_len(const xmlChar *modname, const xmlChar *revision, const char *ext) {
    const bool withrev = revision && *revision;
    // The terminator is not counted. For "abc", "2024-01-02" and "yang" this is 3 + 11 + 1 + 4 =
    // 19, the length of "abc@2024-01-02.yang".
    return xml_strlen(modname) + (withrev ? xml_strlen(revision) + 1 : 0) + 1 + strlen(ext);
}

// Writes name[@revision].ext into a buffer of at least filename_len + 1 bytes.
void write_filename(char *p, const xmlChar *modname, const xmlChar *revision, const char *ext) {
    // Each copy moves p on by the length it returns, and the last strcpy adds the terminator.
    // Parts and conditions must match filename_len, or the buffer is overrun.
    p += xml_strcpy(to_xml(p), modname);
    if (revision && *revision) {
        *p++ = '@';
        p += xml_strcpy(to_xml(p), revision);
    }
    *p++ = '.';
    strcpy(p, ext);
}

xmlChar *make_name_ext(const xmlChar *modname, const xmlChar *revision, const char *ext) {
    QMX_RET_IF_MISSING(!modname, nullptr);
    auto *buf = static_cast<char *>(qmx_mem_alloc(filename_len(modname, revision, ext) + 1));
    if (buf) {
        write_filename(buf, modname, revision, ext);
    }
    return to_xml(buf);
}

}  // namespace

status_t yang_copy_filename(const xmlChar *modname, const xmlChar *revision, xmlChar *buffer,
                            uint32_t bufflen, boolean isyang) {
    QMX_RET_IF_MISSING(!modname || !buffer, ERR_MISSING_PARAMETER);
    const char *ext = isyang ? "yang" : "yin";
    // Equal is already too long because the terminator needs one more byte: a name of 19
    // characters takes a buffer of 20. The test comes before the write, so a refused buffer is
    // unchanged.
    if (filename_len(modname, revision, ext) >= bufflen) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    write_filename(to_char(buffer), modname, revision, ext);
    return NO_ERR;
}

xmlChar *yang_make_filename(const xmlChar *modname, const xmlChar *revision, boolean isyang) {
    return make_name_ext(modname, revision, isyang ? "yang" : "yin");
}

xmlChar *yang_make_sid_filename(const xmlChar *modname, const xmlChar *revision) {
    return make_name_ext(modname, revision, "sid");
}

boolean yang_fileext_is_yang(const xmlChar *filename) {
    return ends_with_ext(filename, "yang");
}

boolean yang_fileext_is_yin(const xmlChar *filename) {
    return ends_with_ext(filename, "yin");
}

boolean yang_fileext_is_xml(const xmlChar *filename) {
    return ends_with_ext(filename, "xml");
}

boolean yang_fileext_is_json(const xmlChar *filename) {
    return ends_with_ext(filename, "json");
}

status_t yang_extract_filespec_info(const xmlChar *filespec, xmlChar **modname, xmlChar **revision,
                                    boolean *isyang) {
    QMX_RET_IF_MISSING(!filespec || !modname || !revision || !isyang, ERR_MISSING_PARAMETER);
    *modname = nullptr;
    *revision = nullptr;
    std::string_view spec(to_char(filespec));
    // The directory is cut off first, so an '@' or a dot in a directory name is not taken for part
    // of the file name.
    const size_t slash = spec.find_last_of('/');
    std::string_view file = slash == std::string_view::npos ? spec : spec.substr(slash + 1);
    size_t extlen = 0;
    if (file.ends_with(".yang")) {
        extlen = 5;
        *isyang = true;
    } else if (file.ends_with(".yin")) {
        extlen = 4;
        *isyang = false;
    } else {
        return ERR_INVALID_VALUE;
    }
    // Traced for "/m/abc@2024-01-02.yang": the extension takes 5 characters, base is
    // "abc@2024-01-02", at is 3, the name is "abc" and the revision "2024-01-02".
    std::string_view base = file.substr(0, file.size() - extlen);
    const size_t at = base.find('@');
    // Without an '@', at is npos and substr takes the whole base, so that case needs no branch.
    std::string_view name = base.substr(0, at);
    // Refuses an empty name, as in ".yang", and an '@' with nothing after it, as in "abc@.yang".
    // Whether the revision is a date is not checked.
    if (name.empty() || (at != std::string_view::npos && at + 1 == base.size())) {
        return ERR_INVALID_VALUE;
    }
    *modname = xml_strndup(to_xml(name.data()), static_cast<uint32_t>(name.size()));
    if (!*modname) {
        return ERR_INT_MALLOC_FAILED;
    }
    // A file name without a revision is a success with *revision left NULL.
    if (at != std::string_view::npos) {
        std::string_view rev = base.substr(at + 1);
        *revision = xml_strndup(to_xml(rev.data()), static_cast<uint32_t>(rev.size()));
        if (!*revision) {
            // Takes the name back, so after an error the caller has nothing to free.
            free_text(*modname);
            return ERR_INT_MALLOC_FAILED;
        }
    }
    return NO_ERR;
}

int32_t yang_split_module_revision(const xmlChar *text, uint32_t *offset) {
    // The value for a missing argument is neither 0 nor 1, so a caller that only tests for nonzero
    // would take it for a split.
    QMX_RET_QUIET_IF_MISSING(!text || !offset, -23);
    std::string_view s(to_char(text));
    // Text that looks like a path or file name is not split: "abc@2024-01-02" goes on,
    // "abc@2024-01-02.yang" gives 0. The offset is left as it was whenever the result is 0.
    if (s.empty() || s[0] == '$' || s[0] == '~' || s.find_first_of("/\\") != std::string_view::npos ||
        s.ends_with(".yang") || s.ends_with(".yin")) {
        return 0;
    }
    // Searches from the end, unlike yang_extract_filespec_info, which stops at the first '@':
    // "a@b@c" gives 3 here. The offset is that of the '@' itself, so the revision starts one past
    // it.
    const size_t at = s.rfind('@');
    if (at == std::string_view::npos) {
        return 0;
    }
    *offset = static_cast<uint32_t>(at);
    return 1;
}

// ---------------------------------------------------------------- parse entry

yang_parse_entry_t yang_set_parse_entry(yang_parse_entry_t entry) {
    yang_parse_entry_t old = parse_entry;
    parse_entry = entry ? entry : yang_parse_module_file;
    // The built-in parser is reported as NULL, so the result can be passed back later to restore
    // what was set before.
    return old == yang_parse_module_file ? nullptr : old;
}

status_t yang_parse_from_filespec(const xmlChar *filespec, yang_pcb_t *pcb, uint32_t ptyp, boolean isyang) {
    // Checked ahead of the hook, so a replacement parser gets no NULL file or block through this
    // path.
    QMX_RET_IF_MISSING(!filespec || !pcb, ERR_MISSING_PARAMETER);
    return parse_entry(filespec, pcb, ptyp, isyang);
}
