// Least form until the disabled-command lists land: every command stays available.
#include "quarn_disabled.h"

boolean is_a_disabled_command(server_cb_t *, const xmlChar *, const xmlChar *) {
    return FALSE;
}
