/*
 * Brings the core library up in four stages and takes it down again. Start-up runs settings,
 * parsers, registries and then schema loading, and the first failing stage ends it with its
 * status. A file-wide flag is raised before the first stage, so clean-up also works after a
 * partial start. Clean-up removes variables first, then modules, then registries, and compares the
 * allocation counts just before the log closes. The version functions at the end are independent
 * of this state and can be called at any time.
 */
#include "qmx_init.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg.h"
#include "def_reg.h"
#include "errmsg_dict.h"
#include "ext.h"
#include "getcb_switch.h"
#include "obj_errmsg.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_bootstrap.h"
#include "qmx_diag.h"
#include "qmx_feature.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmx_valrec.h"
#include "qmxmod.h"
#include "qmxmod_futil.h"
#include "qmxmod_load.h"
#include "runstack.h"
#include "ses_input.h"
#include "ses_msg.h"
#include "ses_msg_out.h"
#include "sm.h"
#include "srv_install.h"
#include "top.h"
#include "tree_common.h"
#include "typ_base.h"
#include "val.h"
#include "val_child.h"
#include "var.h"
#include "var_lookup.h"
#include "xml_msg.h"
#include "xml_rd.h"
#include "xmlns.h"
#include "yang_annot.h"
#include "yang_data.h"
#include "yang_patch.h"

namespace {

// Start-up has built something that clean-up must take down, even when it failed before
// the initialised flag was set.
boolean built = false;

const char *const VERSION_TEXT = "21.10-win";
const char *const VERSION_DEFAULT = "25.10";
const char *const BUILD_MARKER = "-THD";
constexpr int VERSION_MAJOR = 25;
constexpr int VERSION_MINOR = 11;
constexpr int VERSION_PATCH = 1;
const char *const VERSION_SUFFIX = "";

struct gen_obj_t {
    const char *name;
    qmx_cached_obj_t slot;
};

// Each name is looked up among the top-level objects of "tesk-qmx", and one missing name fails
// start-up. A new cached slot needs both an entry here and an object in that module.
const gen_obj_t gen_objs[] = {
    {"any", QMX_CACHED_GEN_ANY},           {"struct", QMX_CACHED_GEN_STRUCT},
    {"string", QMX_CACHED_GEN_STRING},     {"empty", QMX_CACHED_GEN_EMPTY},
    {"root", QMX_CACHED_GEN_ROOT},         {"binary", QMX_CACHED_GEN_BINARY},
    {"leaflist", QMX_CACHED_GEN_LEAFLIST},
};

const gen_obj_t attr_objs[] = {
    {"insert", QMX_CACHED_YANG_INSERT},
    {"key", QMX_CACHED_YANG_KEY},
    {"value", QMX_CACHED_YANG_VALUE},
};

// Steps 2 to 8: counters, callbacks, settings, feature registry and module queues.
void init_settings(boolean threaded, boolean savestr, log_debug_t dlevel, boolean collapse_submods, int argc,
                   char *argv[]) {
    log_reset();
    qmx_settings_init(threaded, savestr, collapse_submods, argc, argv);
    // The two hooks belong together: whatever the first hands out is released through the second,
    // so replace both or neither.
    dict_alloc_hook = qmx_mem_alloc;
    dict_free_hook = qmx_mem_free;
    status_init();
    var_clear_lookup_callback();
    qmx_set_warn_error(false);
    qmx_set_warn_off_yang(false);
    qmx_set_warn_idlen(QMX_DEF_WARN_IDLEN);
    qmx_set_warn_linelen(QMX_DEF_WARN_LINELEN);
    qmx_feature_init();
    log_set_log_level(dlevel);
    // Readies the main, dead and deviation queues and clears the callback slots.
    qmx_registry_cleanup();
    // Has to follow the registry call, because the main queue made current here is readied there.
    qmx_set_cur_modQ(qmx_get_main_modQ());
    qmx_clear_session_modQ();
}

// The check libxml2's own version test makes, without the parser set-up that test starts
// (xml_rd sets that up before the first reader): the major version must be the one we were
// built against, the minor no older.
void check_xml_version(void) {
    // The version number is major * 10000 + minor * 100 + patch. Dividing by 10000 therefore
    // leaves the major version and dividing by 100 leaves major and minor together; the patch
    // level is not compared. Both outcomes only write to the log, and start-up goes on.
    const int running = std::atoi(xmlParserVersion);
    if (running / 10000 != LIBXML_VERSION / 10000) {
        log_error("\nError: built against libxml2 %d, running with %d", LIBXML_VERSION, running);
    } else if (running / 100 < LIBXML_VERSION / 100) {
        log_warn("\nWarning: built against libxml2 %d, running with the older %d", LIBXML_VERSION, running);
    }
}

// Steps 9 to 12.
status_t init_parsers(void) {
    check_xml_version();
    xml_msg_init();
    getcb_init();
    ext_init();
    // The first failure is passed on and the later steps are skipped, so the extension handlers
    // are registered only when both calls before them succeeded.
    status_t res = qmxmod_init();
    if (res == NO_ERR) {
        res = yang_data_init();
    }
    return res == NO_ERR ? errmsg_ext_init() : res;
}

void log_sizes(void) {
    // The sizes are printed only at a level above LOG_DEBUG_DEBUG3.
    if (log_get_debug_level() <= LOG_DEBUG_DEBUG3) {
        return;
    }
    log_debug4("\nData structure sizes:");
    log_debug4("\n dlq_hdr_t        %lu", static_cast<unsigned long>(sizeof(dlq_hdr_t)));
    log_debug4("\n obj_template_t   %lu", static_cast<unsigned long>(sizeof(obj_template_t)));
    log_debug4("\n val_child_hdr_t  %lu", static_cast<unsigned long>(sizeof(val_child_hdr_t)));
    log_debug4("\n val_value_t      %lu\n", static_cast<unsigned long>(sizeof(val_value_t)));
    // 128 is the smallest buffer qmx_get_full_version accepts; with a shorter one the version line
    // would silently disappear from the log.
    char full[128];
    if (qmx_get_full_version(full, sizeof(full)) == NO_ERR) {
        log_debug4("\nversion: %s", full);
    }
    log_debug4("\nbuild-date: %s\n", qmx_get_build_date());
}

// Steps 13 to 17.
status_t init_registries(boolean threaded, log_debug_t dlevel, boolean logtstamps, const char *startmsg,
                         char *argv[], int argc) {
    // Without argv the bootstrap is skipped. qmx_init has already rejected a non-zero argc without
    // argv, so argc is 0 in that case.
    if (argv) {
        status_t res = bootstrap_cli(argc, argv, threaded, dlevel, logtstamps);
        if (res != NO_ERR) {
            // Returning here leaves the registries below without their init calls, yet qmx_cleanup
            // still runs its full sequence. The clean-up of any registry added below has to cope
            // with that.
            return res;
        }
    }
    if (startmsg) {
        log_write("\n%s", startmsg);
    }
    log_sizes();
    // The level is read back from the log rather than taken from dlevel, so a change made during
    // the bootstrap counts here.
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG) {
        qmxmod_dump_envvars();
    }
    runstack_init_default_context();
    var_install();
    top_init();
    def_reg_init();
    xmlns_init();
    errmsg_dict_init();
    return NO_ERR;
}

// Looks up the objects in the loaded module and caches them; 250 for a missing one.
status_t cache_objects(qmx_module_t *mod, const gen_obj_t *objs, size_t count, boolean generic) {
    for (size_t i = 0; i < count; ++i) {
        // The generic objects are searched by module name and object name among top-level
        // templates; the attribute objects use the module's plain object search.
        obj_template_t *obj = generic ? obj_find_template_top(mod, mod->name, to_xml(objs[i].name))
                                      : qmx_find_object(mod, to_xml(objs[i].name));
        // Objects cached before the missing one stay in their slots; nothing is rolled back.
        if (!obj) {
            log_error("\nError: object '%s' not found in module '%s'", objs[i].name, to_char(mod->name));
            return ERR_DEFINITION_NOT_FOUND;
        }
        if (generic) {
            obj->flags_two |= OBJ_FL2_GENERIC;
        }
        qmx_set_cached_obj(objs[i].slot, obj);
    }
    return NO_ERR;
}

// The library's own modules. Everything reads the generic objects of "tesk-qmx" unchecked,
// so without it the library cannot start; the attribute objects are looked up by callers
// that expect them to be missing.
status_t load_own_modules(void) {
    qmx_module_t *mod = nullptr;
    status_t res = qmxmod_load_module(to_xml("tesk-qmx"), nullptr, nullptr, &mod);
    // A load can report success without handing over a module. That is turned into an error here,
    // since cache_objects reads mod->name straight away.
    if (res == NO_ERR && !mod) {
        res = ERR_MODULE_NOT_FOUND;
    }
    if (res != NO_ERR) {
        log_error("\nError: load of module '%s' failed (%s)", "tesk-qmx", status_text(res));
        return res;
    }
    res = cache_objects(mod, gen_objs, std::size(gen_objs), true);
    if (res == NO_ERR) {
        res = yang_annot_init();
    }
    if (res == NO_ERR) {
        res = yang_data_load_modules();
    }
    if (res == NO_ERR) {
        res = yang_patch_init();
    }
    if (res != NO_ERR) {
        return res;
    }
    // Reset so that the test below cannot take the "tesk-qmx" pointer for the result of the second
    // load.
    mod = nullptr;
    res = qmxmod_load_module(to_xml("yang-attributes"), nullptr, nullptr, &mod);
    // Only the absence of this module is tolerated. Any other load error is returned, and a module
    // that loads but lacks one of the three attribute objects also fails start-up.
    if (res == ERR_MODULE_NOT_FOUND || (res == NO_ERR && !mod)) {
        return NO_ERR;
    }
    return res == NO_ERR ? cache_objects(mod, attr_objs, std::size(attr_objs), false) : res;
}

// Steps 18 to 26.
status_t init_schema(void) {
    // From here on another qmx_init returns NO_ERR at once, whatever the steps below return;
    // qmx_cleanup lowers the flag again.
    qmx_settings_set_initialized(true);
    status_t res = xmlns_register_fixed();
    if (res == NO_ERR) {
        res = typ_load_basetypes();
    }
    if (res != NO_ERR) {
        return res;
    }
    cfg_init();
    // The server surface is reached from below through its table of entry points.
    srv_install();
    ses_msg_init();
    // A write that waits reads the input that arrives meanwhile.
    ses_msg_set_accept_input(ses_accept_input);
    res = load_own_modules();
    // The session manager starts only once the library's own modules are loaded.
    if (res == NO_ERR) {
        sm_init();
    }
    return res;
}

// Clean-up steps 2 to 8: modules, lists, cached objects, PID file.
void cleanup_modules(void) {
    qmx_registry_cleanup();
    qmx_clean_warning_lists();
    qmx_clean_backptrQ(qmx_get_objptrQ());
    sm_move_rootcbQ(nullptr);
    // Also frees the YANG trace list and the subsystem id.
    qmx_settings_cleanup();
    qmx_cleanup_pidfile();
}

// Clean-up step 9.
void cleanup_registries(void) {
    yang_annot_cleanup();
    yang_data_cleanup();
    errmsg_ext_cleanup();
    ext_cleanup();
    xml_msg_cleanup();
    getcb_cleanup();
    qmx_feature_cleanup();
    typ_unload_basetypes();
    free_errmsg_dict();
    xmlns_cleanup();
    def_reg_cleanup();
    cfg_cleanup();
    ses_msg_cleanup();
    top_cleanup();
    yang_patch_cleanup();
    qmxmod_cleanup();
    xml_cleanup_parser();
    status_clear_errors();
    sm_cleanup();
}

// Compares allocations with releases, counting each log buffer still in use as if it had been
// freed. With 100 allocations, 99 frees and one buffer in use, expected is 100 and nothing is
// reported. With 98 frees it is 99, a leak; with 101 it is 102, which is reported as corruption.
// Anything that frees counted memory has to run before this.
void check_alloc_counts(void) {
    uint32_t mallocs = qmx_mem_get_malloc_count();
    uint32_t frees = qmx_mem_get_free_count();
    uint32_t expected = frees + (log_get_syslog_buf_in_use() ? 1 : 0) + (log_get_vendor_buf_in_use() ? 1 : 0);
    if (expected < mallocs) {
        log_error("\n*** Error: memory leak (m:%u f:%u)\n", mallocs, frees);
    } else if (mallocs < expected) {
        log_error("\n*** Error: memory corruption (m:%u f:%u)\n", mallocs, frees);
    }
}

}  // namespace

status_t qmx_init(boolean threaded, boolean savestr, log_debug_t dlevel, boolean logtstamps,
                  boolean collapse_submods, boolean unused, const char *startmsg, int argc, char *argv[]) {
    (void)unused;
    if (qmx_settings_get_initialized()) {
        return NO_ERR;
    }
    // Tested before the built flag is raised, so a rejected call leaves qmx_cleanup nothing to do.
    QMX_RET_IF_MISSING(argc != 0 && !argv, ERR_MISSING_PARAMETER);
    // Raised ahead of the first stage, so that a failure in any stage can still be cleaned up.
    built = true;
    init_settings(threaded, savestr, dlevel, collapse_submods, argc, argv);
    status_t res = init_parsers();
    if (res == NO_ERR) {
        res = init_registries(threaded, dlevel, logtstamps, startmsg, argv, argc);
    }
    return res == NO_ERR ? init_schema() : res;
}

void qmx_cleanup(void) {
    if (!built) {
        return;
    }
    // The variables' values point into the modules: they go before the modules do.
    var_uninstall();
    runstack_clean_default_context();
    cleanup_modules();
    cleanup_registries();
    // The order of the last steps matters: the log releases its memory before the counts are
    // compared, but is closed only afterwards, because the comparison reports through it.
    log_cleanup(false, false);
    check_alloc_counts();
    log_close();
    // With both flags lowered the library can be started again by a new qmx_init.
    qmx_settings_set_initialized(false);
    built = false;
}

status_t qmx_get_version(xmlChar *buffer, uint32_t buffsize) {
    QMX_RET_IF_MISSING(!buffer, ERR_MISSING_PARAMETER);
    const char *text = *VERSION_TEXT ? VERSION_TEXT : VERSION_DEFAULT;
    // snprintf returns the length the whole text needs without its NUL, so a length equal to
    // buffsize already means it was cut. "21.10-win" and "-THD" make 13 characters: 14 bytes are
    // enough, while 13 give the overflow error.
    int len = std::snprintf(to_char(buffer), buffsize, "%s%s", text, BUILD_MARKER);
    return len < 0 || static_cast<uint32_t>(len) >= buffsize ? ERR_SYS_BUFFER_OVERFLOW_ERROR : NO_ERR;
}

status_t qmx_get_version_numbers(char *buffer, uint32_t buffsize) {
    QMX_RET_IF_MISSING(!buffer, ERR_OPERATION_FAILED);
    // The fixed minimum stands in for a truncation test, as the result below is checked only for a
    // negative value. "25.11.1" takes 7 of the 31 usable characters, which leaves 24 for the
    // suffix.
    if (buffsize < 32) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    int len = std::snprintf(buffer, buffsize, "%d.%d.%d%s", VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH,
                            VERSION_SUFFIX);
    return len < 0 ? ERR_OPERATION_FAILED : NO_ERR;
}

status_t qmx_get_full_version(char *buffer, uint32_t buffsize) {
    QMX_RET_IF_MISSING(!buffer, ERR_OPERATION_FAILED);
    if (buffsize < 128) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    // Bounds the first part to 63 characters. The blank, the brackets and "25.11.1" add 10 more,
    // so a 128-byte buffer has room for a suffix of up to 54 characters.
    xmlChar version[64];
    status_t res = qmx_get_version(version, sizeof(version));
    if (res != NO_ERR) {
        return res;
    }
    int len = std::snprintf(buffer, buffsize, "%s (%d.%d.%d%s)", to_char(version), VERSION_MAJOR,
                            VERSION_MINOR, VERSION_PATCH, VERSION_SUFFIX);
    return len < 0 ? ERR_OPERATION_FAILED : NO_ERR;
}

const char *qmx_get_build_date(void) {
    // A fixed text that does not follow the compiler's clock; it changes only when edited here.
    return "Oct 16 2026";
}
