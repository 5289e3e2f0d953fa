// Least form until the registry lands: nothing is registered and nothing is found, so every
// command line goes to the server.
#include "quarn_cmd.h"

status_t create_command_tree(server_cb_t *server_cb) {
    return server_cb ? NO_ERR : ERR_MISSING_PARAMETER;
}
void free_command_tree(server_cb_t *) {}
status_t new_quarn_command(server_cb_t *, const xmlChar *, const xmlChar *, quarn_command_fn_t, boolean,
                           boolean, boolean, boolean) {
    return ERR_OPERATION_NOT_SUPPORTED;
}
quarn_command_t *find_quarn_command(server_cb_t *, const xmlChar *) {
    return nullptr;
}
void free_quarn_command(quarn_command_t *) {}
status_t register_builtin_commands(server_cb_t *) {
    return NO_ERR;
}
status_t add_custom_command(server_cb_t *, val_value_t *, uint32_t) {
    return NO_ERR;
}
