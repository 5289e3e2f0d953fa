/*
 * Prints help for programs, modules, single objects and types straight to standard output, with
 * the mode deciding how much appears. Each entry point writes its own heading lines and hands the
 * nested definitions to the object dump routines, passing a nesting limit taken from the mode
 * where one is needed. Extension usages go through one shared printer, which the module and type
 * help call only for their fullest output. Nothing is buffered, so the order of the calls is the
 * order of the text.
 */
#include "help.h"

#include "log.h"
#include "obj.h"
#include "obj_help.h"
#include "obj_queue.h"
#include "qmx.h"
#include "qmx_appinfo.h"
#include "qmx_lookup.h"
#include "status.h"
#include "tk.h"
#include "typ.h"

namespace {

// Version and XML prefix lines are left out when unset, whereas the prefix, namespace and source
// lines are printed regardless, with a placeholder or nothing after the label.
void print_module_header(const qmx_module_t *mod) {
    log_stdout(mod->ismod ? "\n\nModule: %s" : "\n\nSubmodule: %s", to_char(mod->name));
    if (mod->version) {
        log_stdout(" (%s)", to_char(mod->version));
    }
    if (mod->ocversion) {
        log_stdout("\nOpenConfig Version: %s", to_char(mod->ocversion));
    }
    if (mod->ietfversion) {
        log_stdout("\nIETF Semver: %s", to_char(mod->ietfversion));
    }
    log_stdout("\nPrefix: %s", mod->prefix ? to_char(mod->prefix) : "");
    if (mod->xmlprefix) {
        log_stdout("\nXML prefix: %s", to_char(mod->xmlprefix));
    }
    log_stdout("\nNamespace: %s", mod->ns ? to_char(mod->ns) : "(none)");
    log_stdout("\nSource: %s", mod->source ? to_char(mod->source) : "");
}

void print_syntax_block(void) {
    static const char *const lines[] = {
        "\n\n  Parameters can be entered in any order, and have ",
        "the form:",
        "\n\n    [start] name separator [value]",
        "\n\n  where:",
        "\n\n    start == 0, 1, or 2 dashes (foo, -foo, --foo)",
        "\n\n    name == parameter name (foo)\n\n  Parameter name completion will be attempted \n  if a "
        "partial name is "
        "entered.",
        "\n\n    separator == whitespace or equals sign (foo=bar, foo bar)",
        "\n\n    value == string value for the parameter",
        "\n\n Strings with whitespace need to be double quoted.\n    (--foo=\"some string\")",
    };
    for (const char *line : lines) {
        log_stdout("%s", line);
    }
}

// A name that is not found ends the output here, so the local commands are not listed either. An
// object that is not a container prints no parameters but does not stop the local commands.
void print_program_object(qmx_module_t *mod, const xmlChar *cliname, help_mode_t mode) {
    obj_template_t *obj = qmx_find_object(mod, cliname);
    if (!obj) {
        log_error("\nhelp: CLI Object %s not found", to_char(cliname));
        return;
    }
    if (obj->kind == OBJ_KIND_CONTAINER) {
        log_stdout("\n\n Command Line Parameters");
        log_stdout("\n\n Key:  parm-name [built-in-type] [d:default]\n");
        // The parameters are shown one step fuller than the mode asked for, brief becoming normal
        // and the rest full, but the nesting limit still comes from the original mode: brief
        // prints normal detail down to limit 9.
        help_mode_t childmode = mode == HELP_MODE_BRIEF ? HELP_MODE_NORMAL : HELP_MODE_FULL;
        obj_dump_datadefQ(obj_get_datadefQ(obj), childmode, get_nestlevel(mode), 4);
        log_stdout("\n");
    }
    if (mode == HELP_MODE_FULL && !dlq_isEmpty(&mod->datadefQ)) {
        log_stdout("\n\n  Local Commands\n");
        dump_rpcQ(&mod->datadefQ, HELP_MODE_FULL, 4);
    }
}

}  // namespace

// Entries sit two blanks deeper than the heading, so indent 2 puts the heading after 2 blanks and
// each entry after 4. A null or empty queue prints nothing, not even the heading.
void help_dump_appinfoQ(const dlq_hdr_t *appinfoQ, uint32_t indent) {
    if (!appinfoQ || dlq_isEmpty(appinfoQ)) {
        return;
    }
    help_print_text(to_xml("Appinfo Queue:\n"), indent, TRUE);
    for (auto *app = dlq_firstRec<qmx_appinfo_t>(appinfoQ); app; app = dlq_nextRec(app)) {
        help_print_text(to_xml(""), indent + 2, TRUE);
        if (app->value) {
            log_stdout("%s = %s", to_char(app->name), to_char(app->value));
        } else {
            log_stdout("%s", to_char(app->name));
        }
    }
    log_stdout("\n");
}

void help_object(obj_template_t *obj, help_mode_t mode) {
    QMX_VOID_IF_MISSING(!obj);
    // The mode is passed on unchecked; HELP_MODE_NONE would raise the internal error in
    // get_nestlevel, which then answers 9.
    obj_dump_template(obj, mode, get_nestlevel(mode), 0);
}

void help_program_module(const xmlChar *modname, const xmlChar *cliname, help_mode_t mode) {
    // HELP_MODE_NONE is refused here, before get_nestlevel can be reached with it.
    QMX_VOID_IF_MISSING(!modname || mode < HELP_MODE_BRIEF || mode > HELP_MODE_FULL);
    qmx_module_t *mod = qmx_find_module(modname, nullptr);
    if (!mod) {
        log_error("\nhelp: Module '%s' not found", to_char(modname));
        return;
    }
    log_stdout("\n\n  Program %s", to_char(modname));
    log_stdout("\n\n  Usage:");
    log_stdout("\n\n    %s [parameters]", to_char(modname));
    if (mode != HELP_MODE_BRIEF) {
        print_syntax_block();
    }
    if (mode == HELP_MODE_FULL && mod->descr) {
        log_stdout("\n\n  Description:");
        help_print_text(mod->descr, 4, TRUE);
    }
    // With an object name, print_program_object lists the local commands itself in full mode; the
    // else keeps them from being printed twice.
    if (cliname) {
        print_program_object(mod, cliname, mode);
    } else if (mode == HELP_MODE_FULL && !dlq_isEmpty(&mod->datadefQ)) {
        log_stdout("\n\n  Local Commands\n");
        dump_rpcQ(&mod->datadefQ, HELP_MODE_FULL, 4);
    }
}

void help_data_module(qmx_module_t *mod, help_mode_t mode) {
    QMX_VOID_IF_MISSING(!mod);
    print_module_header(mod);
    if (mode == HELP_MODE_BRIEF) {
        return;
    }
    // Brief has ended with the header, and normal ends here with the definitions alone. Any other
    // mode falls through to the full output, HELP_MODE_NONE included.
    if (mode == HELP_MODE_NORMAL) {
        dump_rpcQ(&mod->datadefQ, HELP_MODE_NORMAL, 2);
        return;
    }
    if (mod->descr) {
        log_stdout("\nDescription:\n %s", to_char(mod->descr));
    }
    dump_rpcQ(&mod->datadefQ, HELP_MODE_FULL, 2);
    help_dump_appinfoQ(&mod->appinfoQ, 2);
}

// The default and units are printed in every mode, the description from normal up, and the
// extension usages in full mode only.
void help_type(typ_template_t *typ, help_mode_t mode) {
    QMX_VOID_IF_MISSING(!typ);
    log_stdout("\n  Type: %s", to_char(typ->name));
    log_stdout(" (%s)", tk_get_btype_sym(typ_get_basetype(&typ->typdef)));
    if (mode != HELP_MODE_BRIEF && typ->descr) {
        log_stdout("\n Description: %s", to_char(typ->descr));
    }
    if (typ->defval) {
        log_stdout("\n Default: %s", to_char(typ->defval));
    }
    if (typ->units) {
        log_stdout("\n Units: %s", to_char(typ->units));
    }
    if (mode == HELP_MODE_FULL) {
        help_dump_appinfoQ(&typ->typdef.appinfoQ, 1);
    }
}
