#include "quarn_group.h"

status_t check_group_command(server_cb_t *server_cb, const xmlChar *line) {
    (void)server_cb;
    (void)line;
    return NO_ERR;
}
