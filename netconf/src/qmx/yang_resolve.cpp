#include "yang_resolve.h"

status_t yang_resolve_objects(yang_pcb_t *, tk_chain_t *, qmx_module_t *) {
    return NO_ERR;
}
