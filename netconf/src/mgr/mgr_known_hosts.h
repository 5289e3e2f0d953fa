#pragma once
// The SSH host keys a manager session accepts: the file "known_hosts" of the work folder
// (qmxmod_get_teskdir), in OpenSSH's format, read and extended through libssh2's knownhost
// API. A server seen for the first time has its key recorded and logged; a server whose key
// differs from the recorded one is refused, so that no credential reaches an impostor.
//
// Runs under the API mutex (mgr_io.h), on the thread that opens the session.

#include <cstdint>

#include <libssh2.h>

#include "procdefs.h"
#include "status.h"

// "SHA256:" and the unpadded base64 of the 32-byte digest, with the NUL.
inline constexpr uint32_t MGR_HOSTKEY_FPR_LEN = 52;

// The file name: the work folder and "/known_hosts"; false when it does not fit buffer or
// there is no work folder.
boolean mgr_known_hosts_file(char *buffer, uint32_t bufflen);

// Checks the host key of an SSH session whose handshake is done, for the server reached as
// host and port (port 22 is written as the bare host, any other as "[host]:port", as OpenSSH
// does). Writes the key's SHA256 fingerprint into fingerprint (MGR_HOSTKEY_FPR_LEN bytes) as
// soon as the key is read, else an empty text.
// - The key is recorded for that host: 0.
// - The host has no key recorded: the key is appended to the file (a sibling temporary of
//   mode 0600 renamed over it), logged at info, 0; a file that cannot be written is only
//   warned about, the key is still accepted for this connection.
// - The host has other keys recorded (of any type): error log naming host, port and
//   fingerprint, 317.
// - No host key, a key type without a known-hosts name, a file that exists but cannot be
//   read, or memory exhausted: error log, 317.
status_t mgr_known_hosts_check(LIBSSH2_SESSION *session, const char *host, uint16_t port, char *fingerprint);
