#include "yang_obj_uses.h"

// Until uses statements are read, a uses is skipped whole.
status_t consume_uses(yang_pcb_t *, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *, obj_template_t *,
                      grp_template_t *) {
    return yang_skip_statement(tkc, mod);
}
