/*
 * Opens a TCP connection to a local server and sends one greeting on it, leaving the caller with a
 * bare socket. Each connect function fills a fresh record, passes it to init_subsys to find and
 * reach the server, sends the greeting, and ends in hand_over, which frees the record. The record
 * carries all state between the steps, so the user and address must be set before the greeting and
 * the socket must exist before the send. Unless the host is given directly, the environment's
 * address and port may select an SRID, the SRID selects the information file, and that file names
 * the host and port.
 */
#include "mgr_subsys.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "mgr_conn_settings.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmx_owner.h"
#include "qmx_settings.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

constexpr const char *kDefaultConnection = "127.0.0.1 40000 127.0.0.1 830";
constexpr const char *kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The end-of-message marker of NETCONF 1.0 framing; the receiver takes everything before it as one
// message.
constexpr const char *kEndOfMessage = "]]>]]>";
constexpr const char *kInfoBase = "halden-pro-subsys-info";
// Room for a map or information file line; a longer one is malformed (its fields are far
// shorter).
constexpr size_t kLineSize = 512;
// The two extra bytes are the slash between folder and name and the closing NUL.
constexpr size_t kPathSize = MGR_SUBSYS_INFO_DIR_MAX + SUBSYS_MAX_INFO_NAME + 2;

// The 3 and 4 are the positions of fmt and of the first variable argument, counted from 1; they
// must move along if the parameters change.
void trace(subsys_cb_t *cb, int32_t level, const char *fmt, ...) QMX_PRINTF(3, 4);

// Drops the message when no trace file is open, whatever the level, or when its level is above the
// record's: with trace_level 1 a level 2 message is not written. Before subsys_parse_args has
// opened a file every call is therefore a no-op.
void trace(subsys_cb_t *cb, int32_t level, const char *fmt, ...) {
    if (cb->trace_fp == nullptr || cb->trace_level < level) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    std::vfprintf(cb->trace_fp, fmt, args);
    va_end(args);
    std::fflush(cb->trace_fp);
}

// The copy belongs to the record field it is stored in and is released by free_subsys_cb. The
// result can be NULL, so callers test it before going on.
char *copy_text(const char *text) {
    return to_char(xml_strdup(to_xml(text)));
}

// Copies a slice out of a longer text, so len counts characters without a terminator.
char *copy_text_n(const char *text, size_t len) {
    return xml_ch_strndup(text, static_cast<uint32_t>(len));
}

// Hands the socket out when every step succeeded, and frees the record either way.
status_t hand_over(subsys_cb_t *cb, status_t res, int *sock) {
    if (res == NO_ERR) {
        *sock = cb->sock;
        // The record must forget the socket before it is freed, because free_subsys_cb closes any
        // descriptor that is not negative and the caller would receive a closed one.
        cb->sock = -1;
    }
    free_subsys_cb(cb);
    return res;
}

// Opens a file that lies where others may write: only a regular file (not through a link)
// owned by this user or by root and writable by nobody else is read. On failure -1 with *res:
// missing_res when it does not exist, 267 when it is not to be trusted, 100 otherwise.
int open_trusted(subsys_cb_t *cb, const char *path, status_t missing_res, status_t *res) {
    // O_NOFOLLOW makes a link in the last path component fail with ELOOP. O_NONBLOCK keeps the
    // open from hanging when the path is a FIFO without a writer; the type check below then
    // rejects it.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since the logging below may change errno before the trace line uses it.
        const int err = errno;
        if (err == ENOENT) {
            *res = missing_res;
        } else if (err == ELOOP) {
            log_error("\nError: not reading '%s': it is a symbolic link", path);
            *res = ERR_ACCESS_DENIED;
        } else {
            *res = ERR_SYS_CANNOT_OPEN_FILE;
        }
        trace(cb, 1, "ERROR: init_subsys(): open '%s' failed (%s)\n", path, std::strerror(err));
        return -1;
    }
    struct stat st {};
    const char *why = nullptr;
    // The checks use the open descriptor and not the path, so they describe the very file that
    // will be read even if the name is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        why = "its status cannot be read";
    } else if (!S_ISREG(st.st_mode)) {
        // The tests run in order and the first that fails gives the reason. A file of mode 0644
        // passes the last one, while 0664 fails it through the group write bit.
        why = "it is not a regular file";
    } else if (st.st_uid != geteuid() && st.st_uid != 0) {
        why = "it belongs to another user";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "others may write it";
    }
    if (why != nullptr) {
        log_error("\nError: not reading '%s': %s", path, why);
        trace(cb, 1, "ERROR: init_subsys(): not reading '%s': %s\n", path, why);
        close(fd);
        *res = ERR_ACCESS_DENIED;
        return -1;
    }
    *res = NO_ERR;
    return fd;
}

// open_trusted as a stream; NULL with *res set on failure (100 when no stream can be made).
FILE *fopen_trusted(subsys_cb_t *cb, const char *path, status_t missing_res, status_t *res) {
    const int fd = open_trusted(cb, path, missing_res, res);
    if (fd < 0) {
        return nullptr;
    }
    // On success the stream takes over the descriptor and fclose closes both. On failure the
    // descriptor is still open and has to be closed here.
    FILE *fp = fdopen(fd, "r");
    if (fp == nullptr) {
        close(fd);
        *res = ERR_SYS_CANNOT_OPEN_FILE;
    }
    return fp;
}

// The next line without its LF, CR LF or CR: 1 when read, 0 at the end of the file, -1 for a
// line too long for the buffer.
int read_line(FILE *fp, char *line, size_t size) {
    // A read error also ends up here and looks like the end of the file to the callers.
    if (std::fgets(line, static_cast<int>(size), fp) == nullptr) {
        return 0;
    }
    size_t len = std::strlen(line);
    const bool ended = len > 0 && line[len - 1] == '\n';
    // A full buffer without LF means that the line goes on. With 512 bytes, 510 characters plus LF
    // still fit; 511 characters without LF in the buffer give -1. The rest of such a line stays
    // unread, so a caller must stop instead of reading on.
    if (!ended && len + 1 == size && !std::feof(fp)) {
        return -1;
    }
    // Removes a whole run of trailing CR and LF characters, so a blank line becomes an empty text.
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) {
        line[--len] = '\0';
    }
    return 1;
}

// A decimal number of at most 5 digits and nothing else, or -1.
int32_t parse_port(const char *text) {
    int32_t value = 0;
    size_t n = 0;
    for (; text[n] != '\0'; ++n) {
        // The n == 5 test fires on a sixth character, so the value stays at or below 99999 and
        // cannot overflow. Signs and blanks are refused too, and leading zeros count as digits:
        // "00830" gives 830.
        if (text[n] < '0' || text[n] > '9' || n == 5) {
            return -1;
        }
        value = value * 10 + (text[n] - '0');
    }
    return n == 0 ? -1 : value;
}

// The field is a slice of the map line and not terminated, hence the explicit length. A lone "*"
// matches any value; otherwise the lengths must agree first, so that "83" does not match "830".
bool field_matches(const char *field, size_t len, const char *value) {
    return (len == 1 && field[0] == '*') ||
           (std::strlen(value) == len && std::strncmp(field, value, len) == 0);
}

// One map line "address port SRID": 258 without two spaces, or a match with an SRID of the
// wrong length; a match stores the SRID (3 when the copy fails) and sets *found.
status_t server_map_check_line(subsys_cb_t *cb, const char *line, bool *found) {
    // Only the first two spaces separate fields; any later space becomes part of the SRID. The
    // line "* 830 alpha" matches every address on port 830 and yields "alpha".
    const char *sp1 = std::strchr(line, ' ');
    const char *sp2 = sp1 != nullptr ? std::strchr(sp1 + 1, ' ') : nullptr;
    if (sp2 == nullptr) {
        return ERR_INVALID_VALUE;
    }
    if (!field_matches(line, static_cast<size_t>(sp1 - line), cb->server_addr) ||
        !field_matches(sp1 + 1, static_cast<size_t>(sp2 - sp1 - 1), cb->port_str)) {
        // A line for another server is no error; found stays false and the caller reads on. Its
        // SRID length is not looked at.
        return NO_ERR;
    }
    const char *srid = sp2 + 1;
    const size_t len = std::strlen(srid);
    if (len == 0 || len > SUBSYS_MAX_SRID) {
        return ERR_INVALID_VALUE;
    }
    cb->srid = copy_text(srid);
    if (cb->srid == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    trace(cb, 2, "DEBUG:  %s(): Found SRID '%s' for IP:'%s' PORT:'%s'\n", "server_map_check_line", cb->srid,
          cb->server_addr, cb->port_str);
    *found = true;
    return NO_ERR;
}

// "host:port" split at the last colon into host and *port, as init_subsys describes.
status_t parse_info_line(char *line, uint32_t *port) {
    char *colon = std::strrchr(line, ':');
    // With at most 5 port digits and one colon, a line of 11 characters or more leaves a host of
    // at least 5, so the host cannot be empty once the port has parsed.
    if (std::strlen(line) <= 10 || colon == nullptr) {
        return ERR_INVALID_VALUE;
    }
    const int32_t value = parse_port(colon + 1);
    if (value < 1 || value > 65534) {
        return ERR_INVALID_VALUE;
    }
    *colon = '\0';
    // Measured after the cut, so this is the length of the host alone.
    if (std::strlen(line) >= SUBSYS_MAX_HOST) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    *port = static_cast<uint32_t>(value);
    return NO_ERR;
}

// The information file's path: 106 when its name or the whole path does not fit.
status_t info_file_path(const subsys_cb_t *cb, char *path, size_t size) {
    char name[SUBSYS_MAX_INFO_NAME + 2];
    const int n = cb->srid != nullptr ? std::snprintf(name, sizeof name, "%s.%s.txt", kInfoBase, cb->srid)
                                      : std::snprintf(name, sizeof name, "%s.txt", kInfoBase);
    // snprintf returns the length the full name would have had, so a cut-off name is caught here.
    // The fixed parts take 22 + 1 + 4 characters, which leaves 43 for the SRID; a longer one that
    // the map lookup accepted gives 106.
    if (n < 0 || static_cast<size_t>(n) > SUBSYS_MAX_INFO_NAME) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    const int m = std::snprintf(path, size, "%s/%s", mgr_get_subsys_info_dir(), name);
    return (m < 0 || static_cast<size_t>(m) >= size) ? ERR_SYS_BUFFER_OVERFLOW_ERROR : NO_ERR;
}

status_t send_text(int sock, const char *text, uint32_t len) {
    return send_buff(sock, text, len, nullptr, nullptr);
}

// The greeting's text, cut off at the end of its buffer and always terminated.
struct text_out {
    char *buf;
    uint32_t size;
    uint32_t len;
};

// Appends at the current end and leaves one byte for the NUL, so len stays at or below size - 1.
// The buffer must hold at least one byte, because the terminator is written even when nothing
// fits.
void put_raw(text_out *out, const char *text) {
    for (; *text != '\0' && out->len + 1 < out->size; ++text) {
        out->buf[out->len++] = *text;
    }
    out->buf[out->len] = '\0';
}

// A text inside a double-quoted attribute: a quote, "<" or "&" in a user name must not end
// the attribute or the element.
void put_attr(text_out *out, const char *text) {
    // NULL adds nothing and so leaves an empty attribute. The user name a"b is written as
    // a&quot;b.
    for (; text != nullptr && *text != '\0'; ++text) {
        const char one[2] = {*text, '\0'};
        put_raw(out, *text == '"' ? "&quot;" : *text == '<' ? "&lt;" : *text == '&' ? "&amp;" : one);
    }
}

// Sends the greeting of the given form unless a text it names holds a control character (258):
// the server reads the element line by line, so such a byte could end it early.
status_t send_greeting(subsys_cb_t *cb, subsys_greeting_t form, const char *address, uint32_t port) {
    // Checked before anything is formatted, because put_attr escapes markup only and would copy a
    // line feed unchanged.
    if (!subsys_attr_text_ok(cb->user) || !subsys_attr_text_ok(address)) {
        trace(cb, 1, "ERROR: init_subsys(): control character in the user or address\n");
        return ERR_INVALID_VALUE;
    }
    const uint32_t len =
        subsys_format_greeting(cb->msgbuff, SUBSYS_MSGBUFF_SIZE, form, cb->user, address, port);
    return send_text(cb->sock, cb->msgbuff, len);
}

}  // namespace

bool subsys_attr_text_ok(const char *text) {
    for (const char *p = text; p != nullptr && *p != '\0'; ++p) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // refused as below 0x20; with it UTF-8 names pass. Tab, CR and LF are refused.
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

subsys_cb_t *new_subsys_cb(void) {
    auto *cb = static_cast<subsys_cb_t *>(qmx_mem_zalloc(sizeof(subsys_cb_t)));
    if (cb != nullptr) {
        // Zero is a valid descriptor, so a record left at 0 would make free_subsys_cb close
        // standard input.
        cb->sock = -1;
    }
    return cb;
}

void free_subsys_cb(subsys_cb_t *cb) {
    QMX_VOID_QUIET_IF_MISSING(cb == nullptr);
    qmx_mem_free(cb->server_map_fname);
    qmx_mem_free(cb->srid);
    qmx_mem_free(cb->client_addr);
    qmx_mem_free(cb->port_str);
    qmx_mem_free(cb->server_addr);
    if (cb->trace_fp != nullptr) {
        std::fclose(cb->trace_fp);
    }
    if (cb->sock >= 0) {
        close(cb->sock);
    }
    qmx_mem_free(cb);
}

// Each step runs only while the status is still NO_ERR, and the first failure is what the caller
// gets. From the creation of the record on, every path ends in hand_over, so nothing is left open
// on failure.
status_t connect_local_netconf(int *sock) {
    QMX_RET_IF_MISSING(sock == nullptr, ERR_MISSING_PARAMETER);
    *sock = -1;
    subsys_cb_t *cb = new_subsys_cb();
    if (cb == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = subsys_get_env(cb);
    if (res == NO_ERR) {
        res = init_subsys(cb);
    }
    if (res == NO_ERR) {
        res = send_qmx_connect_cli(cb);
    }
    return hand_over(cb, res, sock);
}

// Sets by hand what subsys_get_env would read. The server address stays NULL, so server_map_read
// answers 2001 and the information file without an SRID in its name is used. The user text is
// borrowed and must last until the call returns.
status_t connect_local_cli(int *sock, const char *user) {
    QMX_RET_IF_MISSING(sock == nullptr || user == nullptr, ERR_MISSING_PARAMETER);
    *sock = -1;
    subsys_cb_t *cb = new_subsys_cb();
    if (cb == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    cb->user = user;
    cb->client_addr = copy_text("127.0.0.1");
    cb->port_str = copy_text("8000");
    status_t res = (cb->client_addr == nullptr || cb->port_str == nullptr) ? ERR_INT_MALLOC_FAILED : NO_ERR;
    if (res == NO_ERR) {
        res = init_subsys(cb);
    }
    if (res == NO_ERR) {
        res = send_qmx_connect_cli(cb);
    }
    return hand_over(cb, res, sock);
}

status_t connect_local_tcp_qmx(int *sock, const char *user, const char *host, uint32_t port) {
    QMX_RET_IF_MISSING(sock == nullptr || user == nullptr || host == nullptr, ERR_MISSING_PARAMETER);
    *sock = -1;
    subsys_cb_t *cb = new_subsys_cb();
    if (cb == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Makes init_subsys go straight to the given host, without the map or the information file.
    cb->qmx_mode = TRUE;
    cb->user = user;
    cb->server_host = host;
    // Resolved before the connect, so the greeting announces the port really used: 0 becomes 2023
    // in both places.
    cb->server_port = port == 0 ? SUBSYS_DEF_QMX_PORT : port;
    status_t res = init_subsys(cb);
    if (res == NO_ERR) {
        res = send_greeting(cb, SUBSYS_GREETING_VOZ_OVU, cb->server_host, cb->server_port);
    }
    return hand_over(cb, res, sock);
}

// Expects a fresh record, as the fields are set without releasing older values. The user points
// into the environment and is not copied, so USER must not be changed before the greeting has been
// sent.
status_t subsys_get_env(subsys_cb_t *cb) {
    QMX_RET_IF_MISSING(cb == nullptr, ERR_MISSING_PARAMETER);
    const char *user = std::getenv("USER");
    if (user == nullptr) {
        trace(cb, 1, "WARN: init_subsys(): Get USER variable failed\n");
        user = "user";
    } else {
        trace(cb, 2, "Got USER variable '%s'\n", user);
    }
    cb->user = user;

    const char *conn = std::getenv("SSH_CONNECTION");
    if (conn == nullptr) {
        trace(cb, 1, "WARN: init_subsys(): Get SSH_CONNECTION variable failed\n");
        conn = kDefaultConnection;
    } else {
        trace(cb, 2, "Got SSH_CONNECTION variable '%s'\n", conn);
    }
    const char *first_space = std::strchr(conn, ' ');
    cb->client_addr =
        first_space != nullptr ? copy_text_n(conn, static_cast<size_t>(first_space - conn)) : copy_text(conn);
    // Reported as 233, unlike the other address copy below, which gives 3.
    if (cb->client_addr == nullptr) {
        trace(cb, 1, "ERROR: init_subsys(): strdup(client_addr) failed\n");
        return ERR_MISSING_PARAMETER;
    }

    // The server address lies between the second and third space. With fewer fields it stays NULL,
    // which is no error here but makes init_subsys skip the map.
    const char *second_space = first_space != nullptr ? std::strchr(first_space + 1, ' ') : nullptr;
    const char *third_space = second_space != nullptr ? std::strchr(second_space + 1, ' ') : nullptr;
    if (third_space != nullptr) {
        cb->server_addr = copy_text_n(second_space + 1, static_cast<size_t>(third_space - second_space - 1));
        if (cb->server_addr == nullptr) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    const char *last_space = std::strrchr(conn, ' ');
    if (last_space != nullptr && last_space[1] != '\0') {
        cb->port_str = copy_text(last_space + 1);
    }
    // A failed copy of the port text also leaves port_str NULL and is reported as a malformed
    // connection.
    if (first_space == nullptr || cb->port_str == nullptr) {
        trace(cb, 1, "ERROR: init_subsys(): Malformed SSH_CONNECTION variable\n");
        return ERR_INVALID_VALUE;
    }
    return NO_ERR;
}

status_t init_subsys(subsys_cb_t *cb) {
    QMX_RET_IF_MISSING(cb == nullptr, ERR_MISSING_PARAMETER);
    if (cb->qmx_mode) {
        QMX_RET_IF_MISSING(cb->server_host == nullptr, ERR_MISSING_PARAMETER);
        return connect_tcp_qmx(cb, cb->server_host, cb->server_port);
    }
    // A skipped lookup (2001) goes on with no SRID, and so does a map without a matching line; any
    // other failure ends the connect.
    status_t res = server_map_read(cb);
    if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
        return res;
    }
    char path[kPathSize];
    res = info_file_path(cb, path, sizeof path);
    if (res != NO_ERR) {
        return res;
    }
    FILE *fp = fopen_trusted(cb, path, ERR_OPERATION_NOT_SUPPORTED, &res);
    if (fp == nullptr) {
        return res;
    }
    char line[kLineSize];
    const int got = read_line(fp, line, sizeof line);
    // Only the first line counts, so the file is closed before its content is judged and before
    // the connect, which may take a while.
    std::fclose(fp);
    if (got == 0) {
        return ERR_SYS_CANNOT_READ_FILE;
    }
    uint32_t port = 0;
    res = got < 0 ? ERR_INVALID_VALUE : parse_info_line(line, &port);
    if (res != NO_ERR) {
        trace(cb, 1, "ERROR: init_subsys(): bad first line in '%s'\n", path);
        return res;
    }
    // parse_info_line put a NUL over the colon, so line now holds just the host.
    return connect_tcp_qmx(cb, line, port);
}

status_t server_map_read(subsys_cb_t *cb) {
    QMX_RET_IF_MISSING(cb == nullptr, ERR_MISSING_PARAMETER);
    if (cb->server_map_fname == nullptr || cb->server_addr == nullptr || cb->port_str == nullptr) {
        return INFO_OPERATION_SKIPPED;
    }
    trace(cb, 2, "DEBUG:  server_map_read(): Open file '%s'\n", cb->server_map_fname);
    status_t res = NO_ERR;
    // Passing 2001 as the status for a missing file makes the map optional, while one that exists
    // but is refused still stops the connect.
    FILE *fp = fopen_trusted(cb, cb->server_map_fname, INFO_OPERATION_SKIPPED, &res);
    if (fp == nullptr) {
        return res;
    }
    char line[kLineSize];
    bool found = false;
    int got = 0;
    // found is tested before the next read, so lines after the match are not looked at. A
    // malformed or overlong line before the match ends the lookup with 258, even if a later line
    // would have matched.
    while (res == NO_ERR && !found && (got = read_line(fp, line, sizeof line)) != 0) {
        if (got < 0) {
            res = ERR_INVALID_VALUE;
        } else if (line[0] != '#' && line[0] != '\0') {
            trace(cb, 2, "DEBUG:  server_map_read(): Checking line '%s'\n", line);
            res = server_map_check_line(cb, line, &found);
        }
    }
    std::fclose(fp);
    if (res != NO_ERR) {
        trace(cb, 1, "ERROR:  server_map_read(): process line failed res:%d\n", res);
    }
    return res;
}

// Leaves the socket in the record, which owns it from then on. An earlier socket in cb->sock would
// be overwritten, so the record should hold none on entry.
status_t connect_tcp_qmx(subsys_cb_t *cb, const char *host, uint32_t port) {
    QMX_RET_IF_MISSING(cb == nullptr || host == nullptr, ERR_MISSING_PARAMETER);
    trace(cb, 2, "DEBUG: attempt connect_tcp_qmx: %s:%u\n", host, port);
    cb->connected = FALSE;
    char port_text[16];
    std::snprintf(port_text, sizeof port_text, "%u", port);
    addrinfo hints{};
    // AI_ADDRCONFIG leaves out address families this host has no address for, which spares
    // attempts that could not succeed.
    hints.ai_flags = AI_ADDRCONFIG | AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const int rc = getaddrinfo(host, port_text, &hints, &list);
    if (rc != 0) {
        trace(cb, 1, "ERROR: init_subsys(): getaddrinfo failed (%s)\n", gai_strerror(rc));
        return ERR_UNKNOWN_HOST;
    }
    int attempt = 0;
    // Stops at the first address that connects. The time-out applies to each attempt, so a name
    // with three dead addresses can take three times as long.
    for (const addrinfo *ai = list; ai != nullptr && !cb->connected; ai = ai->ai_next) {
        trace(cb, 1, "DEBUG: connect: attempt %d\n", ++attempt);
        const int sock = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, ai->ai_protocol);
        if (sock < 0) {
            trace(cb, 1, "ERROR: init_subsys(): QMX TCP Socket Creation failed\n");
            continue;
        }
        int err = 0;
        if (qmx_tcp_connect(sock, ai->ai_addr, ai->ai_addrlen, qmx_get_tcp_connect_timeout(), &err) != 0) {
            trace(cb, 1, "ERROR: init_subsys(): QMX TCP Socket Connect failed (%s)\n", std::strerror(err));
            // Each failed attempt closes its own socket; only a connected one reaches the record.
            close(sock);
            continue;
        }
        trace(cb, 2, "DEBUG:  init_subsys(): QMX TCP Socket Connected on FD: %d \n", sock);
        cb->sock = sock;
        cb->connected = TRUE;
    }
    freeaddrinfo(list);
    if (!cb->connected) {
        return ERR_CONNECT_FAILED;
    }
    // Done after the connect, so the time-out handling above is not affected, but before the
    // greeting is sent. A failure here is only traced and the connect still succeeds; nonblock_set
    // tells whether the switch happened.
    if (cb->nonblock_wanted) {
        const int flags = fcntl(cb->sock, F_GETFL, 0);
        if (flags < 0 || fcntl(cb->sock, F_SETFL, flags | O_NONBLOCK) != 0) {
            trace(cb, 1, "ERROR: init_subsys(): TCP non-blocking failed\n");
        } else {
            cb->nonblock_set = TRUE;
        }
    }
    return NO_ERR;
}

status_t send_qmx_connect_cli(subsys_cb_t *cb) {
    QMX_RET_IF_MISSING(cb == nullptr, ERR_MISSING_PARAMETER);
    // The CLI form carries no port, so the 0 is not written anywhere.
    return send_greeting(cb, SUBSYS_GREETING_CLI, cb->client_addr, 0);
}

namespace {

// A new trace file of a name nobody could have chosen beforehand, in the per-user temporary
// folder, made 0600: a name from the process id alone could be planted as a link or a file of
// someone else's. -1 when it cannot be made.
int open_default_trace(void) {
    char path[PATH_MAX];
    // Holds back 32 bytes for the suffix, which needs 19: 18 characters and the NUL.
    const status_t res = qmx_get_user_tempdir(path, PATH_MAX - 32);
    if (res != NO_ERR) {
        return -1;
    }
    const size_t len = std::strlen(path);
    std::snprintf(path + len, sizeof path - len, "/subsys-err.XXXXXX");
    // Replaces the six X in place, so path holds the real name when it is logged.
    const int fd = mkostemp(path, O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        log_debug2("\nsubsys: trace file '%s'", path);
    }
    return fd;
}

}  // namespace

status_t subsys_parse_args(subsys_cb_t *cb, int argc, char *const argv[]) {
    QMX_RET_IF_MISSING(cb == nullptr || (argc > 0 && argv == nullptr), ERR_MISSING_PARAMETER);
    const char *fname = nullptr;
    // Starts at the first word, so a program name in argv[0] is simply skipped as unknown. An
    // option in last place has no value and is ignored.
    for (int i = 0; i < argc; ++i) {
        const char *word = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (word == nullptr || value == nullptr) {
            continue;
        }
        if (std::strcmp(word, "-filename") == 0 || std::strcmp(word, "-f") == 0) {
            fname = value;
            // Naming a file turns tracing on but keeps a level given earlier. Order matters for 0:
            // "-t 0 -f x" ends at level 1, "-f x -t 0" at level 0 with no file opened.
            if (cb->trace_level == 0) {
                cb->trace_level = 1;
            }
        } else if (std::strcmp(word, "-trace") == 0 || std::strcmp(word, "-t") == 0) {
            char *end = nullptr;
            errno = 0;
            const long level = std::strtol(value, &end, 10);
            // Refuses an empty value, trailing characters, negative numbers and those that do not
            // fit int32_t; "2x" fails because end stops at the x.
            if (errno != 0 || end == value || *end != '\0' || level < 0 || level > INT32_MAX) {
                return ERR_INVALID_VALUE;
            }
            cb->trace_level = static_cast<int32_t>(level);
        } else if (std::strcmp(word, "-protocol") == 0 || std::strcmp(word, "-p") == 0) {
            // An unknown protocol name is consumed without an error and leaves the earlier value
            // in place.
            if (std::strcmp(value, "restapi") == 0) {
                cb->protocol = SUBSYS_PROTO_YANGAPI;
            } else if (std::strcmp(value, "cli") == 0) {
                cb->protocol = SUBSYS_PROTO_CLI;
            } else if (std::strcmp(value, "restconf") == 0) {
                cb->protocol = SUBSYS_PROTO_RESTCONF;
            }
        } else {
            continue;
        }
        ++i;  // the option's value
    }
    if (cb->trace_level <= 0) {
        return NO_ERR;
    }
    // The mode 0600 applies only when the file is created; an existing file keeps its permissions
    // and is appended to.
    const int fd = fname != nullptr
                       ? open(fname, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)
                       : open_default_trace();
    FILE *fp = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (fp == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    // The old trace file is closed only once the new one is open, so a failed open leaves it in
    // use.
    if (cb->trace_fp != nullptr) {
        std::fclose(cb->trace_fp);
    }
    cb->trace_fp = fp;
    const char *banner = cb->protocol == SUBSYS_PROTO_YANGAPI    ? "\n*** New YANG-API Session Started ***\n"
                         : cb->protocol == SUBSYS_PROTO_CLI      ? "\n*** New CLI Session Started ***\n"
                         : cb->protocol == SUBSYS_PROTO_RESTCONF ? "\n*** New RESTCONF Session Started ***\n"
                                                                 : "\n*** New NETCONF Session Started ***\n";
    std::fputs(banner, fp);
    std::fflush(fp);
    return NO_ERR;
}

uint32_t subsys_format_greeting(char *buf, uint32_t size, subsys_greeting_t form, const char *user,
                                const char *address, uint32_t port) {
    QMX_RET_QUIET_IF_MISSING(buf == nullptr || size == 0, 0);
    text_out out{buf, size, 0};
    buf[0] = '\0';
    // Each piece that follows a value starts with the quote closing that value's attribute, so the
    // order of these calls is part of the syntax; a new attribute must keep that pattern.
    put_raw(&out, kXmlDecl);
    put_raw(&out, "\n<qmx-connect xmlns=\"" XMLNS_QMX_URN "\" version=\"1\" user=\"");
    put_attr(&out, user);
    put_raw(&out, "\" address=\"");
    put_attr(&out, address);
    put_raw(&out, "\" magic=\"");
    put_attr(&out, mgr_get_connect_magic());
    if (form == SUBSYS_GREETING_CLI) {
        put_raw(&out, "\" transport=\"netconf-cli\" protocol=\"cli\" />\n");
    } else {
        char port_text[16];
        std::snprintf(port_text, sizeof port_text, "%u", port);
        put_raw(&out, "\" protocol=\"netconf\" transport=\"netconf-voz-ovu\" port=\"");
        put_raw(&out, port_text);
        put_raw(&out, "\" />\n");
    }
    put_raw(&out, kEndOfMessage);
    // The length without the NUL, never above size - 1. When the text was cut off, the
    // end-of-message marker is missing or incomplete, since it is written last.
    return out.len;
}
