/*
 * Holds each setting in a file-level variable that starts at its default and changes only after
 * the new value passes its check. The text settings are pointers that switch between a built-in
 * constant and a private buffer, so callers need not keep their own string alive. Nothing here
 * locks.
 */
#include "mgr_conn_settings.h"

#include <cstring>

namespace {

// The value the local server is built with; a host that runs its own build of that server sets
// its own through mgr_set_connect_magic.
constexpr char kDefaultMagic[] = "8pwEWXeXnJ7bkXnzMryfLvGJmcL3zw5AaIrHeUpDmtxo5KMxHl7DASRWsar1DI8RBlnh";
// A default of another length would fail the build; the minus one leaves out the terminating NUL.
static_assert(sizeof kDefaultMagic - 1 == MGR_CONNECT_MAGIC_LEN);

// What the getters answer: the default, or the copy a setter made.
char magic_store[MGR_CONNECT_MAGIC_LEN + 1];
const char *connect_magic = kDefaultMagic;
char info_dir_store[MGR_SUBSYS_INFO_DIR_MAX + 1];
const char *subsys_info_dir = MGR_DEF_SUBSYS_INFO_DIR;
uint16_t netconf_port = MGR_DEF_NETCONF_PORT;
uint16_t netconf_fallback_port = MGR_DEF_NETCONF_FALLBACK_PORT;

// The length test inside the loop stops the scan at the 69th character, however long the text is.
// Bytes above 0x7F fail the range test whether char is signed or not.
bool is_magic_text(const char *text) {
    size_t len = 0;
    for (; text[len] != '\0'; ++len) {
        if (text[len] < '!' || text[len] > '~' || len >= MGR_CONNECT_MAGIC_LEN) {
            return false;
        }
    }
    return len == MGR_CONNECT_MAGIC_LEN;
}

}  // namespace

const char *mgr_get_connect_magic(void) {
    return connect_magic;
}

status_t mgr_set_connect_magic(const char *magic) {
    if (magic == nullptr) {
        connect_magic = kDefaultMagic;
        return NO_ERR;
    }
    if (!is_magic_text(magic)) {
        return ERR_INVALID_VALUE;
    }
    std::memcpy(magic_store, magic, MGR_CONNECT_MAGIC_LEN + 1);
    connect_magic = magic_store;
    return NO_ERR;
}

const char *mgr_get_subsys_info_dir(void) {
    return subsys_info_dir;
}

status_t mgr_set_subsys_info_dir(const char *dir) {
    if (dir == nullptr) {
        subsys_info_dir = MGR_DEF_SUBSYS_INFO_DIR;
        return NO_ERR;
    }
    // A folder of 1023 characters fills the 1024-byte buffer with its NUL. An empty text is
    // refused, as its first character is not a slash.
    const size_t len = std::strlen(dir);
    if (dir[0] != '/' || len > MGR_SUBSYS_INFO_DIR_MAX) {
        return ERR_INVALID_VALUE;
    }
    std::memcpy(info_dir_store, dir, len + 1);
    subsys_info_dir = info_dir_store;
    return NO_ERR;
}

uint16_t mgr_get_netconf_port(void) {
    return netconf_port;
}

uint16_t mgr_get_netconf_fallback_port(void) {
    return netconf_fallback_port;
}

status_t mgr_set_netconf_ports(uint16_t port, uint16_t fallback) {
    // Both ports are checked before either is stored, so a refused call never leaves a mixed pair.
    if (port == 0 || fallback == 0) {
        return ERR_INVALID_VALUE;
    }
    netconf_port = port;
    netconf_fallback_port = fallback;
    return NO_ERR;
}
