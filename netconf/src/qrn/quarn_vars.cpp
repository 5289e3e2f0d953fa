#include "quarn_vars.h"

namespace {

quarn_vars_t vars;

}  // namespace

void quarn_vars_init(uint32_t program_mode, boolean library_mode, boolean bench) {
    vars = quarn_vars_t{};
    vars.program_mode = program_mode;
    vars.library_mode = library_mode;
    vars.bench = bench;
    // Inside a host nobody types at a console.
    vars.batch_mode = library_mode;
    // The saving switches start off; the start-up parameters turn them on.
    vars.timeout = 30;
    if (bench) {
        vars.home_dir = "~/.config/TeskWorks/vure-zuzed";
        vars.aliases_file = "~/.config/TeskWorks/vure-zuzed/.quarn_pro_aliases";
        vars.uservars_file = "~/.config/TeskWorks/vure-zuzed/quarn_pro_uservars.xml";
        vars.history_file = "~/.config/TeskWorks/vure-zuzed/.quarn_pro_history";
    } else {
        vars.home_dir = "~/.dararez";
        vars.aliases_file = "~/.dararez/.quarn_pro_aliases";
        vars.uservars_file = "~/.dararez/quarn_pro_uservars.xml";
        vars.history_file = "~/.dararez/.quarn_pro_history";
    }
}

status_t quarn_vars_set_session(session_cb_t *session_cb) {
    // The record keeps no copy of its own yet: the session variables read the record's fields.
    return session_cb ? NO_ERR : ERR_MISSING_PARAMETER;
}

void quarn_vars_clean_session(session_cb_t *session_cb) {
    (void)session_cb;
}

void quarn_vars_cleanup(void) {
    vars = quarn_vars_t{};
}

quarn_vars_t *get_quarn_vars(void) {
    return &vars;
}

uint32_t get_program_mode(void) {
    return vars.program_mode;
}
