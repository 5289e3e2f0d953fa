/*
 * A small NETCONF server for the framing and session tests, on libnetconf2's server API.
 *
 *   netconf_peer --yang DIR --data FILE --fd N     one session on an inherited descriptor
 *   netconf_peer --yang DIR --data FILE --listen   one session on 127.0.0.1, on a free port
 *                                                  that is printed alone on the first line
 *   netconf_peer --yang DIR --data FILE --stdio    one session on standard input and output, as
 *                                                  an SSH server's "netconf" subsystem runs it
 *   netconf_peer --yang DIR --data FILE --ssh --hostkey PEM --user NAME --password TEXT
 *                                                  one NETCONF-over-SSH session on 127.0.0.1,
 *                                                  password login of that one user, on a free
 *                                                  port printed alone on the first line
 *
 * It knows ietf-netconf@2011-06-01 (from DIR) and answers <get-config> with the XML content
 * of FILE inside <data>; every other operation but <close-session> gets operation-not-supported.
 * More options shape the device it plays:
 *   --features all|none   ietf-netconf with every feature on (its hello then offers
 *                         writable-running, candidate, startup ...) or none (the default)
 *   --capability URI      one more capability in its hello; may be given again
 *   --delay MS            each reply leaves MS milliseconds after its request came
 *   --silent              requests get no reply at all; the peer holds them until the client
 *                         closes its end (over SSH, which hides the socket, until its time is up)
 *   --notify N            <create-subscription> is answered <ok/>, then N notifications
 *                         netconf-session-start (session-id 1 to N, user "notifier") follow
 * It serves one session and stops when that session ends, or after a minute in any case, so
 * a test that goes away never leaves it behind.
 */
#define _GNU_SOURCE /* POLLRDHUP */
#include <errno.h>
#include <getopt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <libyang/libyang.h>
#include <nc_server.h>

#define PEER_LIFETIME_SEC 60
#define POLL_SLICE_MS 100
#define MAX_EXTRA_CAPS 16

/* create-subscription, for the notification tests: the peer's own small module in the
 * namespace of event notifications, enough for the request to be taken. */
static const char *SUBSCRIBE_MODULE =
    "module peer-notifications {\n"
    "  namespace \"urn:ietf:params:xml:ns:netconf:notification:1.0\";\n"
    "  prefix pn;\n"
    "  rpc create-subscription {\n"
    "    input {\n"
    "      leaf stream { type string; }\n"
    "      anyxml filter;\n"
    "      leaf startTime { type string; }\n"
    "      leaf stopTime { type string; }\n"
    "    }\n"
    "  }\n"
    "}\n";

static char *config_xml; /* the <get-config> answer, read once */
static const char *peer_name = "netconf_peer";

/* The SSH endpoint's one user and its host key file. */
static const char *ssh_user;
static const char *ssh_password;
static const char *hostkey_file;

/* How the device behaves. */
static int reply_delay_ms;
static int silent;
static int notify_count;
static int notifications_due; /* set by <create-subscription>, sent by the poll loop */
static int session_fd = -1;   /* the session's input, when the peer holds it itself */
static time_t peer_end;       /* when the peer gives up in any case */

static int fail(const char *what) {
    fprintf(stderr, "%s: %s\n", peer_name, what);
    return 1;
}

static char *read_file(const char *path) {
    FILE *fp = fopen(path, "rb");
    if (!fp) {
        return NULL;
    }
    char *text = NULL;
    size_t len = 0;
    size_t room = 0;
    int ch;
    while ((ch = fgetc(fp)) != EOF) {
        if (len + 1 >= room) {
            room = room ? room * 2 : 4096;
            char *bigger = realloc(text, room);
            if (!bigger) {
                free(text);
                fclose(fp);
                return NULL;
            }
            text = bigger;
        }
        text[len++] = (char)ch;
    }
    fclose(fp);
    if (!text) {
        text = calloc(1, 1);
    } else {
        text[len] = '\0';
    }
    return text;
}

/* A silent device: the request is held until the client goes away or the peer's time is up. */
static void hold_silently(void) {
    while (time(NULL) < peer_end) {
        if (session_fd < 0) {
            sleep(1);
            continue;
        }
        struct pollfd pfd = {session_fd, POLLRDHUP, 0};
        if (poll(&pfd, 1, POLL_SLICE_MS) == 1 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            return;
        }
    }
}

static void wait_ms(int ms) {
    struct timespec left = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) && errno == EINTR) {
    }
}

static struct nc_server_reply *answer_rpc(struct lyd_node *rpc, struct nc_session *session) {
    const struct ly_ctx *ctx = nc_session_get_ctx(session);
    if (silent) {
        hold_silently();
    } else if (reply_delay_ms > 0) {
        wait_ms(reply_delay_ms);
    }
    if (rpc->schema && !strcmp(rpc->schema->name, "create-subscription") && notify_count > 0) {
        nc_session_inc_notif_status(session);
        notifications_due = notify_count;
        return nc_server_reply_ok();
    }
    if (rpc->schema && !strcmp(rpc->schema->name, "get-config")) {
        struct lyd_node *reply = NULL;
        if (lyd_dup_single(rpc, NULL, 0, &reply) ||
            lyd_new_any(reply, NULL, "data", config_xml, 0, LYD_ANYDATA_XML, 1, NULL)) {
            lyd_free_all(reply);
            return nc_server_reply_err(nc_err(ctx, NC_ERR_OP_FAILED, NC_ERR_TYPE_APP));
        }
        return nc_server_reply_data(reply, NC_WD_EXPLICIT, NC_PARAMTYPE_FREE);
    }
    return nc_server_reply_err(nc_err(ctx, NC_ERR_OP_NOT_SUPPORTED, NC_ERR_TYPE_PROT));
}

/* A listening socket on 127.0.0.1, on a port the system picks, which goes to *port. */
static int listen_loopback(int *port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, (struct sockaddr *)&addr, sizeof addr) || listen(fd, 1) ||
        getsockname(fd, (struct sockaddr *)&addr, &len)) {
        close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

/* The port goes to standard output, alone on the first line, for the test to read. */
static void print_port(int port) {
    printf("%d\n", port);
    fflush(stdout);
}

/* A port on 127.0.0.1 that is free now. The SSH endpoint binds its socket inside the library,
 * which takes no port 0, so the peer asks the system for one and hands it on; a port taken in
 * between fails the endpoint's bind, and the caller asks again. */
static int free_port(void) {
    int port = -1;
    int fd = listen_loopback(&port);
    if (fd < 0) {
        return -1;
    }
    close(fd);
    return port;
}

static int check_password(const struct nc_session *session, const char *password, void *user_data) {
    (void)user_data;
    const char *user = nc_session_get_username(session);
    return !(user && password && !strcmp(user, ssh_user) && !strcmp(password, ssh_password));
}

static int give_hostkey(const char *name, void *user_data, char **privkey_path, char **privkey_data,
                        NC_SSH_KEY_TYPE *privkey_type) {
    (void)name;
    (void)user_data;
    (void)privkey_data;
    (void)privkey_type;
    *privkey_path = strdup(hostkey_file);
    return *privkey_path == NULL;
}

static int accept_one(int lfd) {
    struct pollfd pfd = {lfd, POLLIN, 0};
    if (poll(&pfd, 1, (int)(peer_end - time(NULL)) * 1000) != 1) {
        return -1;
    }
    return accept(lfd, NULL, NULL);
}

/* The notifications a subscription asked for, each a netconf-session-start of its own number. */
static void send_notifications(struct nc_session *session) {
    const struct ly_ctx *ctx = nc_session_get_ctx(session);
    for (int i = 1; i <= notifications_due; ++i) {
        char id[16];
        snprintf(id, sizeof id, "%d", i);
        struct lyd_node *event = NULL;
        if (lyd_new_path(NULL, ctx, "/ietf-netconf-notifications:netconf-session-start/username", "notifier",
                         0, &event) ||
            lyd_new_path(event, NULL, "session-id", id, 0, NULL)) {
            lyd_free_all(event);
            fail("cannot build a notification");
            break;
        }
        char stamp[32];
        const time_t now = time(NULL);
        struct tm tm;
        strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&now, &tm));
        struct nc_server_notif *notif = nc_server_notif_new(event, strdup(stamp), NC_PARAMTYPE_FREE);
        if (!notif || nc_server_notif_send(session, notif, 5000) != NC_MSG_NOTIF) {
            fail("cannot send a notification");
        }
        nc_server_notif_free(notif);
    }
    notifications_due = 0;
}

/* Serves the session until it ends or the lifetime runs out. */
static void serve(struct nc_session *session) {
    struct nc_pollsession *ps = nc_ps_new();
    if (!ps || nc_ps_add_session(ps, session)) {
        nc_ps_free(ps);
        nc_session_free(session, NULL);
        return;
    }
    while (time(NULL) < peer_end) {
        int res = nc_ps_poll(ps, POLL_SLICE_MS, NULL);
        if (res &
            (NC_PSPOLL_SESSION_TERM | NC_PSPOLL_SESSION_ERROR | NC_PSPOLL_ERROR | NC_PSPOLL_NOSESSIONS)) {
            break;
        }
        if (notifications_due) {
            send_notifications(session);
        }
    }
    nc_ps_clear(ps, 1, NULL);
    nc_ps_free(ps);
}

/* The session on standard input and output: the SSH server that started the peer carries the
 * bytes, so there is no socket to tune. The user is the one the server logged in. */
static int serve_stdio(void) {
    const char *user = getenv("USER");
    struct nc_session *session = NULL;
    session_fd = STDIN_FILENO;
    if (nc_accept_inout(STDIN_FILENO, STDOUT_FILENO, user && *user ? user : "tester", &session) !=
        NC_MSG_HELLO) {
        return fail("hello exchange failed");
    }
    serve(session);
    return 0;
}

/* One session over SSH: the endpoint listens on 127.0.0.1 on a port the system picks, printed
 * for the test, and lets in the one user with its password. */
static int serve_ssh(void) {
    nc_server_ssh_set_hostkey_clb(give_hostkey, NULL, NULL);
    nc_server_ssh_set_passwd_auth_clb(check_password, NULL, NULL);
    if (nc_server_add_endpt("ssh", NC_TI_LIBSSH) || nc_server_ssh_endpt_add_hostkey("ssh", "key", -1) ||
        nc_server_ssh_endpt_set_auth_methods("ssh", NC_SSH_AUTH_PASSWORD) ||
        nc_server_endpt_set_address("ssh", "127.0.0.1")) {
        return fail("cannot set up the SSH endpoint");
    }
    int port = -1;
    for (int tries = 0; tries < 10 && port < 0; ++tries) {
        port = free_port();
        if (port > 0 && nc_server_endpt_set_port("ssh", (uint16_t)port)) {
            port = -1;
        }
    }
    if (port < 0) {
        return fail("the SSH endpoint does not listen");
    }
    print_port(port);
    struct nc_session *session = NULL;
    if (nc_accept((int)(peer_end - time(NULL)) * 1000, &session) != NC_MSG_HELLO) {
        return fail("no SSH session");
    }
    serve(session);
    return 0;
}

int main(int argc, char **argv) {
    static const struct option opts[] = {
        {"yang", required_argument, NULL, 'y'},
        {"data", required_argument, NULL, 'd'},
        {"fd", required_argument, NULL, 'f'},
        {"listen", no_argument, NULL, 'l'},
        {"stdio", no_argument, NULL, 's'},
        {"ssh", no_argument, NULL, 'S'},
        {"hostkey", required_argument, NULL, 'k'},
        {"user", required_argument, NULL, 'u'},
        {"password", required_argument, NULL, 'p'},
        {"features", required_argument, NULL, 'F'},
        {"capability", required_argument, NULL, 'c'},
        {"delay", required_argument, NULL, 'D'},
        {"silent", no_argument, NULL, 'q'},
        {"notify", required_argument, NULL, 'n'},
        {NULL, 0, NULL, 0},
    };
    const char *yang_dir = NULL;
    const char *data_file = NULL;
    int fd = -1;
    int listen_mode = 0;
    int stdio_mode = 0;
    int ssh_mode = 0;
    int all_features = 0;
    int bad_option = 0;
    const char *extra_caps[MAX_EXTRA_CAPS];
    int extra_count = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, "", opts, NULL)) != -1) {
        switch (opt) {
            case 'y':
                yang_dir = optarg;
                break;
            case 'd':
                data_file = optarg;
                break;
            case 'f':
                fd = atoi(optarg);
                break;
            case 'l':
                listen_mode = 1;
                break;
            case 's':
                stdio_mode = 1;
                break;
            case 'S':
                ssh_mode = 1;
                break;
            case 'k':
                hostkey_file = optarg;
                break;
            case 'u':
                ssh_user = optarg;
                break;
            case 'p':
                ssh_password = optarg;
                break;
            case 'F':
                all_features = !strcmp(optarg, "all");
                bad_option |= !all_features && strcmp(optarg, "none");
                break;
            case 'c':
                if (extra_count == MAX_EXTRA_CAPS) {
                    bad_option = 1;
                } else {
                    extra_caps[extra_count++] = optarg;
                }
                break;
            case 'D':
                reply_delay_ms = atoi(optarg);
                bad_option |= reply_delay_ms < 0;
                break;
            case 'q':
                silent = 1;
                break;
            case 'n':
                notify_count = atoi(optarg);
                bad_option |= notify_count < 0;
                break;
            default:
                return 2;
        }
    }
    if (bad_option || !yang_dir || !data_file || (fd >= 0) + listen_mode + stdio_mode + ssh_mode != 1 ||
        (ssh_mode && (!hostkey_file || !ssh_user || !ssh_password))) {
        fprintf(stderr,
                "usage: %s --yang DIR --data FILE (--fd N | --listen | --stdio |\n"
                "       --ssh --hostkey PEM --user NAME --password TEXT)\n"
                "       [--features all|none] [--capability URI]... [--delay MS] [--silent] [--notify N]\n",
                peer_name);
        return 2;
    }
    config_xml = read_file(data_file);
    if (!config_xml) {
        return fail("cannot read the data file");
    }

    peer_end = time(NULL) + PEER_LIFETIME_SEC;
    struct ly_ctx *ctx = NULL;
    const char *every_feature[] = {"*", NULL};
    if (ly_ctx_new(yang_dir, 0, &ctx) ||
        !ly_ctx_load_module(ctx, "ietf-netconf", "2011-06-01", all_features ? every_feature : NULL) ||
        (notify_count > 0 && (!ly_ctx_load_module(ctx, "ietf-netconf-notifications", "2012-02-06", NULL) ||
                              lys_parse_mem(ctx, SUBSCRIBE_MODULE, LYS_IN_YANG, NULL)))) {
        ly_ctx_destroy(ctx);
        free(config_xml);
        return fail("cannot load the modules");
    }
    nc_verbosity(NC_VERB_ERROR);
    if (nc_server_init(ctx)) {
        ly_ctx_destroy(ctx);
        free(config_xml);
        return fail("cannot start the server");
    }
    nc_set_global_rpc_clb(answer_rpc);
    for (int i = 0; i < extra_count; ++i) {
        if (nc_server_set_capability(extra_caps[i])) {
            nc_server_destroy();
            ly_ctx_destroy(ctx);
            free(config_xml);
            return fail("cannot add a capability");
        }
    }

    int status = 0;
    if (stdio_mode) {
        status = serve_stdio();
    } else if (ssh_mode) {
        status = serve_ssh();
    } else if (listen_mode) {
        int port = -1;
        int lfd = listen_loopback(&port);
        if (lfd >= 0) {
            print_port(port);
        }
        fd = lfd < 0 ? -1 : accept_one(lfd);
        if (lfd >= 0) {
            close(lfd);
        }
    }
    if (stdio_mode || ssh_mode) {
        /* served above */
    } else if (fd < 0) {
        status = fail("no connection");
    } else {
        /* Replies leave in one segment each, as a device's would, not held back by Nagle. */
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        session_fd = fd;
        struct nc_session *session = NULL;
        if (nc_accept_inout(fd, fd, "tester", &session) != NC_MSG_HELLO) {
            status = fail("hello exchange failed");
        } else {
            serve(session);
        }
    }
    nc_server_destroy();
    ly_ctx_destroy(ctx);
    free(config_xml);
    return status;
}
