#include "quarn_services.h"

status_t autoconfig_init(void) {
    return NO_ERR;
}
void autoconfig_cleanup(void) {}
