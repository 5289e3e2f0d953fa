#include "mgr_known_hosts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "b64.h"
#include "log.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmxmod.h"

// The knownhost calls and the SHA256 host-key digest used here are those of libssh2 1.9.
static_assert(LIBSSH2_VERSION_NUM >= 0x010900, "libssh2 1.9 or later is needed");

namespace {

constexpr const char *KNOWN_HOSTS_NAME = "known_hosts";
// Longest host text written into a line: "[", the host, "]:" and five digits.
constexpr uint32_t HOST_TEXT_LEN = 300;
// Longest line the file gets from us (an RSA key of 16384 bits stays below it).
constexpr size_t ENTRY_LINE_LEN = 8192;

// The server's key, its type's knownhost bits and its OpenSSH name.
struct host_key_t {
    const char *key;
    size_t keylen;
    int knownhost_type;
    const char *name;
};

boolean read_host_key(LIBSSH2_SESSION *session, host_key_t *hk) {
    int type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    hk->key = libssh2_session_hostkey(session, &hk->keylen, &type);
    switch (type) {
        case LIBSSH2_HOSTKEY_TYPE_RSA:
            hk->knownhost_type = LIBSSH2_KNOWNHOST_KEY_SSHRSA;
            hk->name = "ssh-rsa";
            break;
        case LIBSSH2_HOSTKEY_TYPE_DSS:
            hk->knownhost_type = LIBSSH2_KNOWNHOST_KEY_SSHDSS;
            hk->name = "ssh-dss";
            break;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
            hk->knownhost_type = LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
            hk->name = "ecdsa-sha2-nistp256";
            break;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
            hk->knownhost_type = LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
            hk->name = "ecdsa-sha2-nistp384";
            break;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
            hk->knownhost_type = LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
            hk->name = "ecdsa-sha2-nistp521";
            break;
        case LIBSSH2_HOSTKEY_TYPE_ED25519:
            hk->knownhost_type = LIBSSH2_KNOWNHOST_KEY_ED25519;
            hk->name = "ssh-ed25519";
            break;
        default:
            return FALSE;
    }
    return hk->key != nullptr && hk->keylen > 0;
}

// "SHA256:" and the digest in base64 without its padding, as OpenSSH shows it.
boolean make_fingerprint(LIBSSH2_SESSION *session, char *out) {
    const char *digest = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (digest == nullptr) {
        return FALSE;
    }
    constexpr uint32_t prefix = 7;
    std::memcpy(out, "SHA256:", prefix);
    uint32_t len = 0;
    if (b64_encode(reinterpret_cast<const uint8_t *>(digest), 32, reinterpret_cast<uint8_t *>(out + prefix),
                   MGR_HOSTKEY_FPR_LEN - prefix, 0, &len) != NO_ERR) {
        out[0] = '\0';
        return FALSE;
    }
    while (len > 0 && out[prefix + len - 1] == '=') {
        --len;
    }
    out[prefix + len] = '\0';
    return TRUE;
}

// Hands every line of the file's text to libssh2; lines it cannot read (other key types,
// markers it does not know) are passed over, since they may belong to other programs.
void read_entries(LIBSSH2_KNOWNHOSTS *hosts, const char *text) {
    for (const char *line = text; *line != '\0';) {
        const char *end = std::strchr(line, '\n');
        const size_t len = end ? static_cast<size_t>(end - line) + 1 : std::strlen(line);
        if (libssh2_knownhost_readline(hosts, line, len, LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0) {
            log_debug2("\napi-session: known_hosts line skipped");
        }
        line += len;
    }
}

// The file's text (empty when there is no file yet); NULL with *res set when it exists but
// cannot be read.
char *load_text(const char *filename, status_t *res) {
    char *text = nullptr;
    struct stat st {};
    if (stat(filename, &st) != 0 && errno == ENOENT) {
        text = static_cast<char *>(qmx_mem_alloc(1));
        *res = text ? NO_ERR : ERR_INT_MALLOC_FAILED;
        if (text) {
            text[0] = '\0';
        }
        return text;
    }
    *res = qmx_file_to_buffer(filename, &text);
    if (*res != NO_ERR) {
        qmx_mem_free(text);
        return nullptr;
    }
    return text;
}

struct append_t {
    const char *old_text;
    const char *line;
    size_t line_len;
};

status_t fill_appended(int fd, void *cookie) {
    const auto *a = static_cast<const append_t *>(cookie);
    const size_t old_len = std::strlen(a->old_text);
    status_t res = qmx_file_write_all(fd, a->old_text, old_len);
    if (res == NO_ERR && old_len > 0 && a->old_text[old_len - 1] != '\n') {
        res = qmx_file_write_all(fd, "\n", 1);
    }
    return res == NO_ERR ? qmx_file_write_all(fd, a->line, a->line_len) : res;
}

// Adds the key for the host text to the file. A failure is only a warning: the key was seen
// for the first time and is accepted for this connection either way.
void record_key(LIBSSH2_KNOWNHOSTS *hosts, const host_key_t &hk, const char *host_text, const char *filename,
                const char *old_text) {
    libssh2_knownhost *entry = nullptr;
    const int typemask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | hk.knownhost_type;
    char line[ENTRY_LINE_LEN];
    size_t line_len = 0;
    status_t res = ERR_INT_MALLOC_FAILED;
    if (libssh2_knownhost_addc(hosts, host_text, nullptr, hk.key, hk.keylen, nullptr, 0, typemask, &entry) ==
            0 &&
        libssh2_knownhost_writeline(hosts, entry, line, sizeof(line), &line_len,
                                    LIBSSH2_KNOWNHOST_FILE_OPENSSH) == 0) {
        append_t a{old_text, line, line_len};
        res = qmx_file_replace(filename, 0600, fill_appended, &a);
    }
    if (res != NO_ERR) {
        log_warn("\nWarning: host key of %s not recorded in '%s' (%s)", host_text, filename,
                 status_text(res));
    }
}

}  // namespace

boolean mgr_known_hosts_file(char *buffer, uint32_t bufflen) {
    QMX_RET_IF_MISSING(!buffer, FALSE);
    const char *dir = qmxmod_get_teskdir();
    if (dir == nullptr || *dir == '\0') {
        return FALSE;
    }
    const size_t dirlen = std::strlen(dir);
    const char *sep = dir[dirlen - 1] == '/' ? "" : "/";
    const int n = std::snprintf(buffer, bufflen, "%s%s%s", dir, sep, KNOWN_HOSTS_NAME);
    return n > 0 && static_cast<uint32_t>(n) < bufflen;
}

status_t mgr_known_hosts_check(LIBSSH2_SESSION *session, const char *host, uint16_t port, char *fingerprint) {
    QMX_RET_IF_MISSING(!session || !host || !fingerprint, ERR_INT_NULL_PTR);
    fingerprint[0] = '\0';
    host_key_t hk{};
    if (!read_host_key(session, &hk) || !make_fingerprint(session, fingerprint)) {
        log_error("\nError: no usable host key from %s port %u", host, port);
        return ERR_SESSION_FAILED;
    }
    char filename[2048];
    char host_text[HOST_TEXT_LEN];
    const int n = port == 22 ? std::snprintf(host_text, sizeof(host_text), "%s", host)
                             : std::snprintf(host_text, sizeof(host_text), "[%s]:%u", host, port);
    if (!mgr_known_hosts_file(filename, sizeof(filename)) || n <= 0 ||
        static_cast<size_t>(n) >= sizeof(host_text)) {
        log_error("\nError: no known_hosts file for %s port %u", host, port);
        return ERR_SESSION_FAILED;
    }
    status_t res = NO_ERR;
    char *text = load_text(filename, &res);
    LIBSSH2_KNOWNHOSTS *hosts = text ? libssh2_knownhost_init(session) : nullptr;
    if (hosts == nullptr) {
        log_error("\nError: known_hosts '%s' not read (%s)", filename,
                  status_text(res != NO_ERR ? res : ERR_INT_MALLOC_FAILED));
        qmx_mem_free(text);
        return ERR_SESSION_FAILED;
    }
    read_entries(hosts, text);
    // Without key-type bits every recorded key of the host is compared: a host known by a
    // key of another type is a changed host, not a new one.
    const int typemask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW;
    libssh2_knownhost *known = nullptr;
    const int check = libssh2_knownhost_checkp(hosts, host, port, hk.key, hk.keylen, typemask, &known);
    res = NO_ERR;
    if (check == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND) {
        record_key(hosts, hk, host_text, filename, text);
        log_info("\napi-session: new host key of %s port %u: %s %s, recorded in '%s'", host, port, hk.name,
                 fingerprint, filename);
    } else if (check != LIBSSH2_KNOWNHOST_CHECK_MATCH) {
        log_error(
            "\nError: host key of %s port %u changed: the server offers %s %s, which is not the key recorded "
            "in "
            "'%s'; connection refused",
            host, port, hk.name, fingerprint, filename);
        res = ERR_SESSION_FAILED;
    }
    libssh2_knownhost_free(hosts);
    qmx_mem_free(text);
    return res;
}
