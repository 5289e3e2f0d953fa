#pragma once
// Settings of the connection steps below the protocol: the magic value the local server
// admits a qmx-connect greeting by, the folder that holds that server's information files, and
// the NETCONF port a session without a port tries first and the one it falls back to.
// Plain process-wide values with their defaults at start; set by the host (or a test) before
// sessions open and read by the connectors on the thread that holds the API mutex.

#include <cstddef>
#include <cstdint>

#include "status.h"

// The magic value has exactly this many characters.
inline constexpr size_t MGR_CONNECT_MAGIC_LEN = 68;
// The longest information folder, without its NUL.
inline constexpr size_t MGR_SUBSYS_INFO_DIR_MAX = 1023;
inline constexpr uint16_t MGR_DEF_NETCONF_PORT = 830;
inline constexpr uint16_t MGR_DEF_NETCONF_FALLBACK_PORT = 22;
inline constexpr const char *MGR_DEF_SUBSYS_INFO_DIR = "/tmp";

// The magic value of the greeting; the built-in default until set.
const char *mgr_get_connect_magic(void);
// NULL restores the default. 258 unless the text has exactly MGR_CONNECT_MAGIC_LEN
// characters from "!" to "~"; the old value then stays.
status_t mgr_set_connect_magic(const char *magic);

// The folder of the local server's information files; "/tmp" until set.
const char *mgr_get_subsys_info_dir(void);
// NULL restores the default. 258 for a folder that is not absolute or is longer than
// MGR_SUBSYS_INFO_DIR_MAX; the old value then stays.
status_t mgr_set_subsys_info_dir(const char *dir);

// The port a NETCONF connect without a port tries first (830), and the one it tries after that
// failed (22).
uint16_t mgr_get_netconf_port(void);
uint16_t mgr_get_netconf_fallback_port(void);
// 258 when either is 0; the old ports then stay.
status_t mgr_set_netconf_ports(uint16_t port, uint16_t fallback);
