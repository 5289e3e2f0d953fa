/*
 * A small NETCONF server for the framing and session tests, on libnetconf2's server API.
 *
 *   netconf_peer --yang DIR --data FILE --fd N     one session on an inherited descriptor
 *   netconf_peer --yang DIR --data FILE --listen   sessions on 127.0.0.1, on a free port
 *                                                  that is printed alone on the first line
 *   netconf_peer --yang DIR --data FILE --stdio    one session on standard input and output, as
 *                                                  an SSH server's "netconf" subsystem runs it
 *   netconf_peer --yang DIR --data FILE --ssh --hostkey PEM --user NAME --password TEXT
 *                                                  NETCONF-over-SSH sessions on 127.0.0.1,
 *                                                  password login of that one user, on a free
 *                                                  port printed alone on the first line
 *   netconf_peer --yang DIR --data FILE --callhome PORT --hostkey PEM --user NAME --password TEXT
 *                                                  NETCONF over SSH by Call Home: the peer dials
 *                                                  127.0.0.1:PORT (again and again, a second
 *                                                  after each try that failed and as soon as a
 *                                                  session ended) and then serves the SSH server
 *                                                  side on that connection as --ssh does; for
 *                                                  each session whose hello succeeded it prints
 *                                                  "session N" (N from 1), and for each try that
 *                                                  failed "call home failed"
 *   netconf_peer --yang DIR --data FILE --callhome-tls PORT --cert PEM --key PEM --ca PEM
 *                --ctn FINGERPRINT                 NETCONF over TLS by Call Home, dialled and
 *                                                  reported as --callhome does: the server
 *                                                  certificate and its key, the CA that client
 *                                                  certificates must chain to, and one
 *                                                  cert-to-name entry (a certificate's
 *                                                  fingerprint as "04:" and the colon-separated
 *                                                  SHA-256 bytes) whose client is named by its
 *                                                  certificate's common name
 *   netconf_peer --yang DIR --data FILE --tls --cert PEM --key PEM --ca PEM --ctn FINGERPRINT
 *                                                  NETCONF-over-TLS sessions on 127.0.0.1 with
 *                                                  the certificates and cert-to-name entry of
 *                                                  --callhome-tls, on a free port printed alone
 *                                                  on the first line
 *
 * It knows ietf-netconf@2011-06-01 (from DIR) and keeps a small store: the running
 * configuration is the XML content of FILE, which <get-config> answers inside <data> (whatever
 * the source); <get> answers it followed by the state subtree of --state. <lock> and <unlock>
 * take running, and candidate and startup where the features let them exist. A lock held by
 * another session is denied (lock-denied, the holder's session-id in error-info); unlocking a
 * datastore that is not locked, or that another session holds, fails (operation-failed). A
 * session's locks go when it ends, however it ends.
 * <edit-config> changes a writable datastore (running with the feature writable-running,
 * candidate with candidate, which <commit> copies to running and <discard-changes> back),
 * unless another session holds its lock (lock-denied, the holder's session-id in error-info): the
 * configuration must parse against the modules the peer knows (--module), and the edit is
 * applied through libyang with its operation attributes (merge, replace, create, delete,
 * remove, none), the default-operation, and the insert attributes of ordered entries; create
 * of an existing node answers data-exists, delete of a missing one data-missing, a result that
 * does not validate invalid-value, and the datastore is left as it was. Once a datastore was
 * edited, <get-config> and <get> answer its new content. <copy-config> with the target startup
 * (with the feature startup) takes running's or candidate's data, unless another session holds
 * startup's lock; <get-config> of startup then answers it. Every other operation but
 * <close-session> gets operation-not-supported.
 * More options shape the device it plays:
 *   --features all|none|writable|LIST
 *                         ietf-netconf with every feature on (its hello then offers
 *                         writable-running, candidate, startup ...), none (the default),
 *                         writable-running and validate alone, or the features of a comma
 *                         list (writable-running alone, candidate,startup ...); running is
 *                         writable with writable-running, candidate and startup exist with
 *                         their features
 *   --module FILE         one more YANG module the data belongs to; may be given again
 *   --record DIR          each request, as the peer parsed it, goes to DIR/N.xml (N from 1 over
 *                         all sessions) before it is answered, <get-schema> too; a filter's
 *                         select or subtree follows in a comment, as the printer drops them
 *   --capability URI      one more capability in its hello; may be given again
 *   --delay MS            each reply leaves MS milliseconds after its request came
 *   --silent              requests get no reply at all; the peer holds them until the client
 *                         closes its end (over SSH, which hides the socket, until its time is up)
 *   --notify N            <create-subscription> is answered <ok/>, then N notifications
 *                         netconf-session-start (session-id 1 to N, user "notifier") follow
 *   --notify-file FILE    after those, FILE's content is sent as one notification: a whole
 *                         <notification> message (its eventTime and event, of the peer's
 *                         modules); may be given again, the files go in order
 *   --state FILE          XML content that <get> adds after the configuration
 *   --sessions N          on --listen, --ssh and --callhome, N sessions, open at the same
 *                         time or one after another (default 1, at most 256)
 *   --lifetime SEC        when the peer gives up in any case (default 60, at most 3600)
 *   --nmda                ietf-netconf-nmda loaded and announced: <get-data> answers from the
 *                         store (running: the configuration; any other datastore: what <get>
 *                         answers)
 *   --load NAME           one more module (from DIR, which may list several folders separated
 *                         by ':'), implemented with every feature; may be given again
 *   --library             ietf-netconf-monitoring is loaded, so <get-schema> answers with the
 *                         text of any module of the peer (libnetconf2's own handler); <get>
 *                         also holds libyang's YANG library (the module-set-id of the hello)
 *                         and /netconf-state/schemas, and honours a subtree filter's top-level
 *                         names over all of it
 *   --refuse-modules-state  with --library, a <get> whose filter names modules-state gets an
 *                         rpc-error
 *   --answer NAME=FILE    the content of FILE is the reply to every <NAME> request: data (the
 *                         elements are sent inside <rpc-reply> as they are written) or an
 *                         <rpc-error> whose error-type, error-tag, error-message, error-app-tag
 *                         and error-info's bad-element are kept; may
 *                         be given again for other operations, and for the same one: its
 *                         requests then get the files in turn, the last one again after the others
 *   --subscriptions all|none|LIST
 *                         ietf-subscribed-notifications and ietf-yang-push (from DIR) are
 *                         loaded, with every feature, none, or those of a comma list (on-change
 *                         is ietf-yang-push's, the others ietf-subscribed-notifications'); with
 *                         --library the engine learns them from the YANG library.
 *                         <establish-subscription> is answered with the ids 1, 2 ... in turn,
 *                         <delete-subscription> and <cancel-subscription> (of the module
 *                         reveradiv-udovuv, given by --module) with <ok/>
 *   --no-sub-id           <establish-subscription> is answered <ok/>, without an id
 *   --config-change       <create-subscription> is answered <ok/>, and every change of running
 *                         (<edit-config>, <commit>) is told to each session that
 *                         subscribed as an RFC 6470 netconf-config-change, changed-by the editor's
 *                         session-id and user
 *   --sys-config-change   as --config-change, the change told as vivi-rozudi's sysConfigChange
 *                         instead (that module given by --module)
 * Without --library, a subtree filter of <get> or <get-data> keeps the top-level nodes of the answer that one of
 * its top-level elements names (name and namespace); deeper levels of the filter are not read.
 * It serves its sessions and stops when the last of them ends, or after its lifetime (a
 * minute unless told) in any case, so a test that goes away never leaves it behind.
 */
#define _GNU_SOURCE /* POLLRDHUP */
#include <errno.h>
#include <getopt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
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
#define MAX_MODULES 16
#define MAX_NOTIFY_FILES 16
#define MAX_SESSIONS 256
#define MAX_FEATURES 16
#define MAX_LIFETIME_SEC 3600
#define MAX_ANSWERS 16

/* The datastores a session can lock; the holder is its session-id, 0 when free. */
enum { STORE_RUNNING, STORE_CANDIDATE, STORE_STARTUP, STORE_COUNT };
static const char *const STORE_NAMES[STORE_COUNT] = {"running", "candidate", "startup"};
static int store_exists[STORE_COUNT] = {1, 0, 0};
static uint32_t lock_holder[STORE_COUNT];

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
/* Each datastore's data once it parsed against the modules; what <get-config> answers once
 * the datastore was edited (before that, the text as it was read). */
static struct lyd_node *store_data[STORE_COUNT];
static int store_edited[STORE_COUNT];
static int data_parsed;
static int writable_running;
static const char *record_dir;
static unsigned record_count;
static char *get_xml;    /* the <get> answer: the configuration, then the state */
static char *state_xml;  /* the state part of it */
static const char *peer_name = "netconf_peer";

/* The SSH endpoint's one user and its host key file. */
static const char *ssh_user;
static const char *ssh_password;
static const char *hostkey_file;

/* The TLS side: server certificate and key, the trusted CA, one cert-to-name fingerprint. */
static const char *tls_cert_file;
static const char *tls_key_file;
static const char *tls_ca_file;
static const char *tls_ctn;

/* How the device behaves. */
static int reply_delay_ms;
static int silent;
static int notify_count;
static const char *notify_files[MAX_NOTIFY_FILES];
static int notify_file_count;
static int notifications_due;             /* set by <create-subscription>, sent by the poll loop */
static int notify_files_due;              /* likewise, for the --notify-file messages */
static struct nc_session *notify_session; /* the session that subscribed */
/* --config-change: the sessions told of changes, and the editor of a change not told yet (0:
 * none). */
static int config_change_mode;
/* The event that tells a change of running: RFC 6470's, or vivi-rozudi's with --sys-config-change. */
static const char *change_event_path = "/ietf-netconf-notifications:netconf-config-change";
static struct nc_session *change_subscribers[MAX_SESSIONS];
static int change_subscriber_count;
static uint32_t change_editor_sid;
static char change_editor_user[64];
static void note_running_change(const struct nc_session *editor);
static int max_sessions = 1;
static int lifetime_sec = PEER_LIFETIME_SEC;
static int session_fd = -1; /* the last session's input, when the peer holds it itself */
static int listen_fd = -1;  /* the --listen socket */
static time_t peer_end;     /* when the peer gives up in any case */

/* --features: the ietf-netconf features named, NULL-terminated ("*" for all of them). */
static char feature_text[256];
static const char *feature_names[MAX_FEATURES + 1];

/* Reads the --features argument; 0 when it names too many features or an empty one. */
static int take_features(const char *arg) {
    if (!strcmp(arg, "all")) {
        arg = "*";
    } else if (!strcmp(arg, "writable")) {
        arg = "writable-running,validate";
    } else if (!strcmp(arg, "none")) {
        arg = "";
    }
    if (strlen(arg) >= sizeof feature_text) {
        return 0;
    }
    strcpy(feature_text, arg);
    int count = 0;
    char *rest = feature_text;
    for (char *name = strsep(&rest, ","); *feature_text && name; name = strsep(&rest, ",")) {
        if (!*name || count == MAX_FEATURES) {
            return 0;
        }
        feature_names[count++] = name;
    }
    feature_names[count] = NULL;
    return 1;
}

static int has_feature(const char *name) {
    for (const char *const *f = feature_names; *f; ++f) {
        if (!strcmp(*f, "*") || !strcmp(*f, name)) {
            return 1;
        }
    }
    return 0;
}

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

/* The reply of <get> or <get-config>: the operation's output with the text as its <data>. */
static struct nc_server_reply *reply_data(struct lyd_node *rpc, const char *xml) {
    struct lyd_node *reply = NULL;
    if (lyd_dup_single(rpc, NULL, 0, &reply) ||
        lyd_new_any(reply, NULL, "data", xml, 0, LYD_ANYDATA_XML, 1, NULL)) {
        lyd_free_all(reply);
        return nc_server_reply_err(nc_err(LYD_CTX(rpc), NC_ERR_OP_FAILED, NC_ERR_TYPE_APP));
    }
    return nc_server_reply_data(reply, NC_WD_EXPLICIT, NC_PARAMTYPE_FREE);
}

static const struct lyd_node *child_named(const struct lyd_node *node, const char *name) {
    for (const struct lyd_node *child = lyd_child(node); child; child = child->next) {
        if (child->schema && !strcmp(child->schema->name, name)) {
            return child;
        }
    }
    return NULL;
}

/* The datastore of a <lock> or <unlock> target; -1 when it names none this device has. */
static int target_store(const struct lyd_node *rpc) {
    const struct lyd_node *target = lyd_child(child_named(rpc, "target"));
    for (int i = 0; target && target->schema && i < STORE_COUNT; ++i) {
        if (store_exists[i] && !strcmp(target->schema->name, STORE_NAMES[i])) {
            return i;
        }
    }
    return -1;
}

static struct nc_server_reply *reply_failed(const struct ly_ctx *ctx, const char *message) {
    struct lyd_node *err = nc_err(ctx, NC_ERR_OP_FAILED, NC_ERR_TYPE_PROT);
    nc_err_set_msg(err, message, "en");
    return nc_server_reply_err(err);
}

/* <lock> and <unlock>: a lock is taken only when nobody holds it, given back only by its holder. */
static struct nc_server_reply *answer_lock(struct lyd_node *rpc, struct nc_session *session, int lock) {
    const struct ly_ctx *ctx = nc_session_get_ctx(session);
    const uint32_t sid = nc_session_get_id(session);
    const int store = target_store(rpc);
    if (store < 0) {
        return nc_server_reply_err(nc_err(ctx, NC_ERR_INVALID_VALUE, NC_ERR_TYPE_PROT));
    }
    if (lock) {
        if (lock_holder[store]) {
            return nc_server_reply_err(nc_err(ctx, NC_ERR_LOCK_DENIED, lock_holder[store]));
        }
        lock_holder[store] = sid;
        return nc_server_reply_ok();
    }
    if (!lock_holder[store]) {
        return reply_failed(ctx, "The datastore is not locked.");
    }
    if (lock_holder[store] != sid) {
        return reply_failed(ctx, "Another session holds the lock.");
    }
    lock_holder[store] = 0;
    return nc_server_reply_ok();
}

/* A session that ends leaves no lock behind. */
static void release_locks(uint32_t sid) {
    for (int i = 0; i < STORE_COUNT; ++i) {
        if (lock_holder[i] == sid) {
            lock_holder[i] = 0;
        }
    }
}

/* ---- the datastores' data and <edit-config> */

static const char NC_NS[] = "urn:ietf:params:xml:ns:netconf:base:1.0";

static char *filter_text(const struct lyd_node *fnode);

/* The request as the peer parsed it, numbered over all sessions; a record that cannot be
 * written is reported and the request still answered. */
static void record_request(const struct lyd_node *rpc) {
    if (!record_dir) {
        return;
    }
    char path[4096];
    char *text = NULL;
    snprintf(path, sizeof path, "%s/%u.xml", record_dir, ++record_count);
    FILE *fp = fopen(path, "w");
    if (!fp || lyd_print_mem(&text, rpc, LYD_XML, LYD_PRINT_WITHSIBLINGS) || fputs(text, fp) < 0) {
        fail("cannot record a request");
    }
    free(text);
    /* The printer leaves a filter's empty elements and its select out: they follow as read. */
    const struct lyd_node *fnode = child_named(rpc, "filter");
    const struct lyd_meta *select = fnode ? lyd_find_meta(fnode->meta, NULL, "ietf-netconf:select") : NULL;
    char *filter = select ? NULL : filter_text(fnode);
    if (fp && select && fprintf(fp, "<!-- select: %s -->\n", lyd_get_meta_value(select)) < 0) {
        fail("cannot record a request");
    }
    if (fp && filter && fprintf(fp, "<!-- filter: %s -->\n", filter) < 0) {
        fail("cannot record a request");
    }
    free(filter);
    if (fp) {
        fclose(fp);
    }
}

/* The datastore a <get-config> reads: its <source>, running when it names none this device has. */
static int source_store(const struct lyd_node *rpc) {
    const struct lyd_node *source = lyd_child(child_named(rpc, "source"));
    for (int i = 0; source && source->schema && i < STORE_COUNT; ++i) {
        if (store_exists[i] && !strcmp(source->schema->name, STORE_NAMES[i])) {
            return i;
        }
    }
    return STORE_RUNNING;
}

/* A datastore's data as text with the state text after it; NULL when it cannot be made. */
static char *store_text(int store, const char *state) {
    char *text = NULL;
    if (store_data[store] && lyd_print_mem(&text, store_data[store], LYD_XML, LYD_PRINT_WITHSIBLINGS)) {
        return NULL;
    }
    const size_t len = (text ? strlen(text) : 0) + (state ? strlen(state) : 0);
    char *all = malloc(len + 1);
    if (all) {
        strcat(strcpy(all, text ? text : ""), state ? state : "");
    }
    free(text);
    return all;
}

/* The reply of <get-config> from a datastore's data. */
static struct nc_server_reply *reply_store(struct lyd_node *rpc, int store) {
    char *text = store_text(store, NULL);
    struct nc_server_reply *reply = text ? reply_data(rpc, text)
                                         : nc_server_reply_err(nc_err(LYD_CTX(rpc), NC_ERR_OP_FAILED, NC_ERR_TYPE_APP));
    free(text);
    return reply;
}

/* <commit> and <discard-changes>: one datastore's data becomes a copy of another's. */
static struct nc_server_reply *copy_store(const struct ly_ctx *ctx, int from, int to) {
    struct lyd_node *copy = NULL;
    if (store_data[from] && lyd_dup_siblings(store_data[from], NULL, LYD_DUP_RECURSIVE, &copy)) {
        return reply_failed(ctx, "The datastore cannot be copied.");
    }
    lyd_free_all(store_data[to]);
    store_data[to] = copy;
    store_edited[to] = store_edited[to] || store_edited[from];
    return nc_server_reply_ok();
}

/* <copy-config> from running or candidate to startup; other targets and sources are not
 * supported. */
static struct nc_server_reply *answer_copy(struct lyd_node *rpc, struct nc_session *session) {
    const struct ly_ctx *ctx = nc_session_get_ctx(session);
    const struct lyd_node *source = lyd_child(child_named(rpc, "source"));
    const int from = source_store(rpc);
    const int named = source && source->schema && !strcmp(source->schema->name, STORE_NAMES[from]);
    if (target_store(rpc) != STORE_STARTUP || !named || from == STORE_STARTUP) {
        return nc_server_reply_err(nc_err(ctx, NC_ERR_OP_NOT_SUPPORTED, NC_ERR_TYPE_PROT));
    }
    if (lock_holder[STORE_STARTUP] && lock_holder[STORE_STARTUP] != nc_session_get_id(session)) {
        return nc_server_reply_err(nc_err(ctx, NC_ERR_LOCK_DENIED, lock_holder[STORE_STARTUP]));
    }
    return copy_store(ctx, from, STORE_STARTUP);
}

enum edit_op { OP_MERGE, OP_REPLACE, OP_CREATE, OP_DELETE, OP_REMOVE, OP_NONE, OP_BAD };

static enum edit_op op_named(const char *text) {
    static const char *const names[] = {"merge", "replace", "create", "delete", "remove", "none"};
    for (int i = 0; text && i < OP_BAD; ++i) {
        if (!strcmp(text, names[i])) {
            return (enum edit_op)i;
        }
    }
    return OP_BAD;
}

/* The value of an attribute of an edit node: metadata of a node with a schema (module name),
 * an attribute of an opaque one (namespace). */
static const char *edit_attr(const struct lyd_node *node, const char *module, const char *ns, const char *name) {
    if (node->schema) {
        for (const struct lyd_meta *meta = node->meta; meta; meta = meta->next) {
            if (!strcmp(meta->name, name) && meta->annotation && !strcmp(meta->annotation->module->name, module)) {
                return lyd_get_meta_value(meta);
            }
        }
        return NULL;
    }
    for (const struct lyd_attr *attr = ((const struct lyd_node_opaq *)node)->attr; attr; attr = attr->next) {
        if (!strcmp(attr->name.name, name) && attr->name.module_ns && !strcmp(attr->name.module_ns, ns)) {
            return attr->value;
        }
    }
    return NULL;
}

/* What went wrong with an edit: the error tag and where. */
struct edit_fault {
    NC_ERR tag;
    char path[1024];
    char message[256];
};

static int edit_failed(struct edit_fault *fault, NC_ERR tag, const struct lyd_node *where, const char *message) {
    fault->tag = tag;
    fault->path[0] = '\0';
    if (where) {
        lyd_path(where, LYD_PATH_STD, fault->path, sizeof fault->path);
    }
    snprintf(fault->message, sizeof fault->message, "%s", message);
    return 1;
}

/* The schema node of an edit node; an opaque one (a delete of a leaf without a valid value)
 * is found by its namespace and name under its parent's. */
static const struct lysc_node *edit_schema(const struct ly_ctx *ctx, const struct lyd_node *parent,
                                           const struct lyd_node *edit) {
    if (edit->schema) {
        return edit->schema;
    }
    const struct lyd_node_opaq *opaq = (const struct lyd_node_opaq *)edit;
    const struct lys_module *mod = opaq->name.module_ns ? ly_ctx_get_module_implemented_ns(ctx, opaq->name.module_ns) : NULL;
    if (!mod) {
        return NULL;
    }
    return lys_find_child(parent ? parent->schema : NULL, mod, opaq->name.name, 0, 0, 0);
}

/* The data node an edit node addresses among the siblings, or NULL. */
static struct lyd_node *edit_match(struct lyd_node *siblings, const struct lyd_node *edit,
                                   const struct lysc_node *schema) {
    struct lyd_node *match = NULL;
    if (!siblings) {
        return NULL;
    }
    /* a list entry by its keys, a leaf-list entry by its value, anything else by its schema
     * node alone (a leaf's new value must find the old one) */
    if (schema->nodetype & (LYS_LIST | LYS_LEAFLIST)) {
        if (edit->schema) {
            lyd_find_sibling_first(siblings, edit, &match);
        }
    } else {
        lyd_find_sibling_val(siblings, schema, NULL, 0, &match);
    }
    return match;
}

/* Puts a node in: under parent, or among the top-level siblings starting at *first. */
static int edit_insert(struct lyd_node *parent, struct lyd_node **first, struct lyd_node *node) {
    if (parent) {
        return lyd_insert_child(parent, node) != LY_SUCCESS;
    }
    if (!*first) {
        *first = node;
        return 0;
    }
    return lyd_insert_sibling(*first, node, first) != LY_SUCCESS;
}

static void edit_free(struct lyd_node **first, struct lyd_node *node) {
    if (first && *first == node) {
        *first = node->next;
    }
    lyd_free_tree(node);
}

/* An ordered entry goes where its insert attribute says: first, last (where it is), or before
 * or after the entry that its value (leaf-list) or key (list) attribute names. */
static int edit_place(struct lyd_node *node, const struct lyd_node *edit, struct edit_fault *fault) {
    static const char YANG_NS[] = "urn:ietf:params:xml:ns:yang:1";
    const char *where = edit_attr(edit, "yang", YANG_NS, "insert");
    if (!where || !strcmp(where, "last")) {
        return 0;
    }
    struct lyd_node *ref = NULL;
    if (!strcmp(where, "first")) {
        lyd_find_sibling_val(node, node->schema, NULL, 0, &ref);
        return ref && ref != node && lyd_insert_before(ref, node) ? edit_failed(fault, NC_ERR_OP_FAILED, node, "cannot move the entry") : 0;
    }
    const int before = !strcmp(where, "before");
    if (!before && strcmp(where, "after")) {
        return edit_failed(fault, NC_ERR_BAD_ATTR, node, "bad insert attribute");
    }
    const char *refname = edit_attr(edit, "yang", YANG_NS, node->schema->nodetype == LYS_LIST ? "key" : "value");
    if (!refname || lyd_find_sibling_val(node, node->schema, refname, 0, &ref) || !ref || ref == node) {
        return edit_failed(fault, NC_ERR_DATA_MISSING, node, "the entry to insert at is missing");
    }
    const LY_ERR err = before ? lyd_insert_before(ref, node) : lyd_insert_after(ref, node);
    return err ? edit_failed(fault, NC_ERR_OP_FAILED, node, "cannot move the entry") : 0;
}

/* A copy of the edit node and its subtree goes in, without the edit's attributes. */
static int edit_add(struct lyd_node *parent, struct lyd_node **first, const struct lyd_node *edit,
                    struct edit_fault *fault) {
    struct lyd_node *copy = NULL;
    if (lyd_dup_single(edit, NULL, LYD_DUP_RECURSIVE | LYD_DUP_NO_META, &copy) || edit_insert(parent, first, copy)) {
        lyd_free_tree(copy);
        return edit_failed(fault, NC_ERR_OP_FAILED, edit, "cannot add the node");
    }
    return edit_place(copy, edit, fault);
}

/* Applies one edit node (and its subtree) under parent (NULL: at top level, *first the first
 * top-level node), with the operation its ancestors gave. 0, or 1 with the fault set. */
static int apply_edit(const struct ly_ctx *ctx, struct lyd_node *parent, struct lyd_node **first,
                      const struct lyd_node *edit, enum edit_op inherited, struct edit_fault *fault) {
    const struct lysc_node *schema = edit_schema(ctx, parent, edit);
    if (!schema) {
        return edit_failed(fault, NC_ERR_UNKNOWN_ELEM, parent, "unknown element");
    }
    const char *op_text = edit_attr(edit, "ietf-netconf", NC_NS, "operation");
    const enum edit_op op = op_text ? op_named(op_text) : inherited;
    if (op == OP_BAD) {
        return edit_failed(fault, NC_ERR_BAD_ATTR, parent, "bad operation attribute");
    }
    struct lyd_node *siblings = parent ? lyd_child(parent) : *first;
    struct lyd_node *match = edit_match(siblings, edit, schema);
    if (!edit->schema && op != OP_DELETE && op != OP_REMOVE) {
        return edit_failed(fault, NC_ERR_INVALID_VALUE, parent, "invalid value");
    }
    switch (op) {
        case OP_CREATE:
            return match ? edit_failed(fault, NC_ERR_DATA_EXISTS, match, "the data exists already")
                         : edit_add(parent, first, edit, fault);
        case OP_DELETE:
            if (!match) {
                return edit_failed(fault, NC_ERR_DATA_MISSING, parent, "the data is missing");
            }
            edit_free(parent ? NULL : first, match);
            return 0;
        case OP_REMOVE:
            if (match) {
                edit_free(parent ? NULL : first, match);
            }
            return 0;
        case OP_REPLACE:
            if (match) {
                edit_free(parent ? NULL : first, match);
            }
            return edit_add(parent, first, edit, fault);
        default:
            break;
    }
    /* merge and none */
    if (schema->nodetype & (LYD_NODE_TERM | LYD_NODE_ANY)) {
        if (op == OP_NONE) {
            return 0;
        }
        if (match && schema->nodetype == LYS_LEAF) {
            /* the same value again (LY_EEXIST, LY_ENOT) is a merge that changes nothing */
            const LY_ERR changed = lyd_change_term(match, lyd_get_value(edit));
            return changed != LY_SUCCESS && changed != LY_EEXIST && changed != LY_ENOT
                       ? edit_failed(fault, NC_ERR_INVALID_VALUE, match, "invalid value")
                       : 0;
        }
        if (match && schema->nodetype == LYS_LEAFLIST) {
            return 0;
        }
        if (match) {
            edit_free(parent ? NULL : first, match);
        }
        return edit_add(parent, first, edit, fault);
    }
    int made = 0;
    if (!match) {
        /* a list entry's copy keeps its keys */
        if (lyd_dup_single(edit, NULL, LYD_DUP_NO_META, &match) || edit_insert(parent, first, match)) {
            lyd_free_tree(match);
            return edit_failed(fault, NC_ERR_OP_FAILED, edit, "cannot add the node");
        }
        made = 1;
        if (edit_place(match, edit, fault)) {
            return 1;
        }
    }
    for (const struct lyd_node *child = lyd_child(edit); child; child = child->next) {
        if (child->schema && lysc_is_key(child->schema)) {
            continue;
        }
        if (apply_edit(ctx, match, NULL, child, op, fault)) {
            return 1;
        }
    }
    /* with none nothing is made that stays empty */
    if (made && op == OP_NONE && !lyd_child_no_keys(match)) {
        edit_free(parent ? NULL : first, match);
    }
    return 0;
}

static struct nc_server_reply *reply_fault(const struct ly_ctx *ctx, const struct edit_fault *fault) {
    struct lyd_node *err = NULL;
    switch (fault->tag) {
        case NC_ERR_BAD_ATTR:
            err = nc_err(ctx, fault->tag, NC_ERR_TYPE_PROT, "operation", "config");
            break;
        case NC_ERR_UNKNOWN_ELEM:
            err = nc_err(ctx, fault->tag, NC_ERR_TYPE_APP, "config");
            break;
        case NC_ERR_DATA_EXISTS:
        case NC_ERR_DATA_MISSING:
            err = nc_err(ctx, fault->tag);
            break;
        default:
            err = nc_err(ctx, fault->tag, NC_ERR_TYPE_APP);
            break;
    }
    if (fault->path[0]) {
        nc_err_set_path(err, fault->path);
    }
    nc_err_set_msg(err, fault->message, "en");
    return nc_server_reply_err(err);
}

/* The datastore an <edit-config> writes: -1 when it names none this device lets it write. */
static int edit_target(const struct lyd_node *rpc) {
    const int store = target_store(rpc);
    if (store == STORE_RUNNING) {
        return writable_running ? store : -1;
    }
    return store == STORE_CANDIDATE ? store : -1;
}

/* <edit-config>: the edit goes to a copy of the datastore's data, which replaces the data when
 * every node applied and the result validates; otherwise the data stays as it was. */
static struct nc_server_reply *answer_edit(struct lyd_node *rpc, struct nc_session *session) {
    const struct ly_ctx *ctx = nc_session_get_ctx(session);
    const int store = edit_target(rpc);
    if (store < 0) {
        return nc_server_reply_err(nc_err(ctx, NC_ERR_INVALID_VALUE, NC_ERR_TYPE_PROT));
    }
    if (lock_holder[store] && lock_holder[store] != nc_session_get_id(session)) {
        return nc_server_reply_err(nc_err(ctx, NC_ERR_LOCK_DENIED, lock_holder[store]));
    }
    if (!data_parsed) {
        return reply_failed(ctx, "The data has no schema this device knows.");
    }
    const struct lyd_node *defop = child_named(rpc, "default-operation");
    const enum edit_op inherited = defop ? op_named(lyd_get_value(defop)) : OP_MERGE;
    const struct lyd_node *config = child_named(rpc, "config");
    char *text = NULL;
    struct lyd_node *edit = NULL;
    if (!config || lyd_any_value_str(config, &text) ||
        lyd_parse_data_mem(ctx, text ? text : "", LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_OPAQ | LYD_PARSE_NO_STATE, 0,
                           &edit)) {
        free(text);
        lyd_free_all(edit);
        return nc_server_reply_err(nc_err(ctx, NC_ERR_INVALID_VALUE, NC_ERR_TYPE_APP));
    }
    free(text);
    struct lyd_node *work = NULL;
    if (store_data[store] && lyd_dup_siblings(store_data[store], NULL, LYD_DUP_RECURSIVE | LYD_DUP_WITH_FLAGS, &work)) {
        lyd_free_all(edit);
        return reply_failed(ctx, "The datastore cannot be copied.");
    }
    struct edit_fault fault;
    int failed = 0;
    for (const struct lyd_node *node = edit; node && !failed; node = node->next) {
        failed = apply_edit(ctx, NULL, &work, node, inherited, &fault);
    }
    if (!failed && lyd_validate_all(&work, ctx, LYD_VALIDATE_NO_STATE, NULL)) {
        failed = edit_failed(&fault, NC_ERR_INVALID_VALUE, NULL, ly_errmsg(ctx));
    }
    lyd_free_all(edit);
    if (failed) {
        lyd_free_all(work);
        return reply_fault(ctx, &fault);
    }
    lyd_free_all(store_data[store]);
    store_data[store] = work;
    store_edited[store] = 1;
    if (store == STORE_RUNNING) {
        note_running_change(session);
    }
    return nc_server_reply_ok();
}

/* ---- --config-change */

static void note_running_change(const struct nc_session *editor) {
    change_editor_sid = nc_session_get_id(editor);
    const char *user = nc_session_get_username(editor);
    snprintf(change_editor_user, sizeof change_editor_user, "%s", user ? user : "");
}

static void add_change_subscriber(struct nc_session *session) {
    for (int i = 0; i < change_subscriber_count; ++i) {
        if (change_subscribers[i] == session) {
            return;
        }
    }
    if (change_subscriber_count < MAX_SESSIONS) {
        change_subscribers[change_subscriber_count++] = session;
    }
}

static void remove_change_subscriber(const struct nc_session *session) {
    for (int i = 0; i < change_subscriber_count; ++i) {
        if (change_subscribers[i] == session) {
            change_subscribers[i] = change_subscribers[--change_subscriber_count];
            return;
        }
    }
}

static struct lyd_node *config_change_event(const struct ly_ctx *ctx) {
    char sid[16];
    snprintf(sid, sizeof sid, "%u", change_editor_sid);
    char path[128];
    snprintf(path, sizeof path, "%s/changed-by/username", change_event_path);
    struct lyd_node *event = NULL;
    if (lyd_new_path(NULL, ctx, path, change_editor_user, 0, &event) ||
        lyd_new_path(event, NULL, "changed-by/session-id", sid, 0, NULL) ||
        lyd_new_path(event, NULL, "datastore", "running", 0, NULL)) {
        lyd_free_all(event);
        return NULL;
    }
    return event;
}

/* The change not told yet, to every subscriber. */
static void send_config_changes(void) {
    for (int i = 0; i < change_subscriber_count; ++i) {
        struct nc_session *session = change_subscribers[i];
        struct lyd_node *event = config_change_event(nc_session_get_ctx(session));
        char stamp[32];
        const time_t now = time(NULL);
        struct tm tm;
        strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&now, &tm));
        struct nc_server_notif *notif = event ? nc_server_notif_new(event, strdup(stamp), NC_PARAMTYPE_FREE) : NULL;
        if (!notif) {
            lyd_free_all(event);
        }
        if (!notif || nc_server_notif_send(session, notif, 5000) != NC_MSG_NOTIF) {
            fail("cannot send a config change");
        }
        nc_server_notif_free(notif);
    }
    change_editor_sid = 0;
}

/* ---- the YANG library side (--library, --load) */
#define MAX_LOADS 64
static int library_mode;
static int refuse_modules_state;

/* ---- --answer: a fixed reply, read from a file, for one operation */

struct fixed_answer {
    char name[64];
    const char *file;
    char *text;
    int turn; /* on the first answer of a name: how many requests of it came */
};
static struct fixed_answer answers[MAX_ANSWERS];
static int answer_count;

/* NAME=FILE; 0 for a malformed or surplus option. */
static int add_answer(const char *arg) {
    const char *eq = strchr(arg, '=');
    if (!eq || eq == arg || eq[1] == '\0' || (size_t)(eq - arg) >= sizeof answers[0].name ||
        answer_count == MAX_ANSWERS) {
        return 0;
    }
    struct fixed_answer *a = &answers[answer_count++];
    memcpy(a->name, arg, (size_t)(eq - arg));
    a->name[eq - arg] = '\0';
    a->file = eq + 1;
    return 1;
}

/* The answers of one name go in turn, the last of them again once all went. */
static const struct fixed_answer *answer_for(const char *name) {
    struct fixed_answer *first = NULL;
    struct fixed_answer *due = NULL;
    int seen = 0;
    for (int i = 0; i < answer_count; ++i) {
        if (strcmp(answers[i].name, name)) {
            continue;
        }
        if (!first) {
            first = &answers[i];
        }
        if (seen++ <= first->turn) {
            due = &answers[i];
        }
    }
    if (first) {
        ++first->turn;
    }
    return due;
}

/* The text of the first <tag> element of an error text, into buf (empty when missing). */
static const char *error_field(const char *text, const char *tag, char *buf, size_t size) {
    char open[64];
    snprintf(open, sizeof open, "<%s", tag);
    buf[0] = '\0';
    const char *at = strstr(text, open);
    const char *start = at ? strchr(at, '>') : NULL;
    const char *end = start ? strchr(start + 1, '<') : NULL;
    if (end && (size_t)(end - start - 1) < size) {
        memcpy(buf, start + 1, (size_t)(end - start - 1));
        buf[end - start - 1] = '\0';
    }
    return buf;
}

static struct nc_server_reply *fixed_error(const struct ly_ctx *ctx, const char *text) {
    static const struct {
        const char *name;
        NC_ERR tag;
    } tags[] = {{"in-use", NC_ERR_IN_USE},
                {"invalid-value", NC_ERR_INVALID_VALUE},
                {"too-big", NC_ERR_TOO_BIG},
                {"access-denied", NC_ERR_ACCESS_DENIED},
                {"resource-denied", NC_ERR_RES_DENIED},
                {"rollback-failed", NC_ERR_ROLLBACK_FAILED},
                {"operation-not-supported", NC_ERR_OP_NOT_SUPPORTED},
                {"operation-failed", NC_ERR_OP_FAILED}};
    static const struct {
        const char *name;
        NC_ERR_TYPE type;
    } types[] = {{"transport", NC_ERR_TYPE_TRAN},
                 {"rpc", NC_ERR_TYPE_RPC},
                 {"protocol", NC_ERR_TYPE_PROT},
                 {"application", NC_ERR_TYPE_APP}};
    char field[512];
    NC_ERR tag = NC_ERR_OP_FAILED;
    NC_ERR_TYPE type = NC_ERR_TYPE_APP;
    error_field(text, "error-tag", field, sizeof field);
    for (size_t i = 0; i < sizeof tags / sizeof tags[0]; ++i) {
        if (!strcmp(field, tags[i].name)) {
            tag = tags[i].tag;
        }
    }
    error_field(text, "error-type", field, sizeof field);
    for (size_t i = 0; i < sizeof types / sizeof types[0]; ++i) {
        if (!strcmp(field, types[i].name)) {
            type = types[i].type;
        }
    }
    struct lyd_node *err = nc_err(ctx, tag, type);
    if (err && *error_field(text, "error-message", field, sizeof field)) {
        nc_err_set_msg(err, field, "en");
    }
    if (err && *error_field(text, "error-app-tag", field, sizeof field)) {
        nc_err_set_app_tag(err, field);
    }
    if (err && *error_field(text, "bad-element", field, sizeof field)) {
        nc_err_add_bad_elem(err, field);
    }
    return nc_server_reply_err(err);
}

/* The file's elements as the data of the reply: kept as libyang's opaque nodes, which go out
 * as they were written whether or not the operation has output. */
static struct nc_server_reply *fixed_answer(struct lyd_node *rpc, const char *text) {
    const struct ly_ctx *ctx = LYD_CTX(rpc);
    if (strstr(text, "<rpc-error")) {
        return fixed_error(ctx, text);
    }
    struct lyd_node *reply = NULL;
    struct lyd_node *data = NULL;
    if (lyd_dup_single(rpc, NULL, 0, &reply) ||
        lyd_parse_data_mem(ctx, text, LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_OPAQ, 0, &data) ||
        (data && lyd_insert_child(reply, data))) {
        lyd_free_all(data);
        lyd_free_all(reply);
        return nc_server_reply_err(nc_err(ctx, NC_ERR_OP_FAILED, NC_ERR_TYPE_APP));
    }
    return nc_server_reply_data(reply, NC_WD_EXPLICIT, NC_PARAMTYPE_FREE);
}
static const char *load_names[MAX_LOADS];
static int load_count;

/* Appends text to a growing string; 0 when memory runs out (the string is then freed). */
static int append_text(char **buf, size_t *len, const char *text, size_t n) {
    char *grown = realloc(*buf, *len + n + 1);
    if (!grown) {
        free(*buf);
        *buf = NULL;
        return 0;
    }
    memcpy(grown + *len, text, n);
    *len += n;
    grown[*len] = '\0';
    *buf = grown;
    return 1;
}

/* Whether a filter's text names an element: "<name", "<p:name" followed by a blank, '>' or '/'. */
static int filter_text_names(const char *filter, const char *name, size_t namelen) {
    for (const char *at = filter ? strchr(filter, '<') : NULL; at; at = strchr(at + 1, '<')) {
        const char *start = at + 1;
        const char *colon = start;
        while (*colon && *colon != ':' && *colon != '>' && *colon != ' ' && *colon != '/') {
            ++colon;
        }
        if (*colon == ':') {
            start = colon + 1;
        }
        if (!strncmp(start, name, namelen) && strchr(" \t\r\n>/", start[namelen])) {
            return 1;
        }
    }
    return 0;
}

/* Appends the top-level elements of xml whose names the filter has (all without filter). */
static int append_filtered(char **buf, size_t *len, const char *xml, const char *filter) {
    const char *p = xml;
    while (p && *p) {
        const char *open = strchr(p, '<');
        if (!open) {
            break;
        }
        if (open[1] == '?' || open[1] == '!') {
            p = strchr(open, '>');
            p = p ? p + 1 : NULL;
            continue;
        }
        const char *name = open + 1;
        size_t namelen = strcspn(name, " \t\r\n>/");
        const char *colon = memchr(name, ':', namelen);
        const char *local = colon ? colon + 1 : name;
        size_t locallen = namelen - (size_t)(local - name);
        /* The element's end: depth counted over its tags. */
        int depth = 0;
        const char *q = open;
        do {
            const char *gt = strchr(q, '>');
            if (!gt) {
                return 1;
            }
            if (q[1] == '/') {
                --depth;
            } else if (gt[-1] != '/' && q[1] != '?' && q[1] != '!') {
                ++depth;
            }
            q = gt + 1;
            if (depth > 0) {
                q = strchr(q, '<');
            }
        } while (q && depth > 0);
        const char *end = q ? q : open + strlen(open);
        char local_name[128];
        if (locallen >= sizeof local_name) {
            locallen = sizeof local_name - 1;
        }
        memcpy(local_name, local, locallen);
        local_name[locallen] = '\0';
        if ((!filter || filter_text_names(filter, local_name, locallen)) &&
            !append_text(buf, len, open, (size_t)(end - open))) {
            return 0;
        }
        p = end;
    }
    return 1;
}

/* One schema list entry. */
static int append_schema(char **buf, size_t *len, const char *name, const char *revision, const char *ns) {
    char entry[1024];
    int n =
        snprintf(entry, sizeof entry,
                 "<schema><identifier>%s</identifier><version>%s</version>"
                 "<format xmlns:ncm=\"urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring\">ncm:yang</format>"
                 "<namespace>%s</namespace><location>NETCONF</location></schema>",
                 name, revision ? revision : "", ns);
    return n >= 0 && (size_t)n < sizeof entry && append_text(buf, len, entry, (size_t)n);
}

/* /netconf-state/schemas: every module and submodule the peer has, in YANG. */
static int append_schemas(char **buf, size_t *len, const struct ly_ctx *ctx) {
    static const char *HEAD =
        "<netconf-state xmlns=\"urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring\"><schemas>";
    static const char *TAIL = "</schemas></netconf-state>";
    if (!append_text(buf, len, HEAD, strlen(HEAD))) {
        return 0;
    }
    uint32_t index = 0;
    const struct lys_module *mod;
    while ((mod = ly_ctx_get_module_iter(ctx, &index))) {
        if (!strcmp(mod->name, "yang")) {
            continue; /* libyang's own extension module, no module a device serves */
        }
        if (!append_schema(buf, len, mod->name, mod->revision, mod->ns)) {
            return 0;
        }
        /* Its submodules, in the namespace of the module they belong to. */
        const struct lysp_include *incs = mod->parsed ? mod->parsed->includes : NULL;
        for (LY_ARRAY_COUNT_TYPE i = 0; i < LY_ARRAY_COUNT(incs); ++i) {
            const struct lysp_submodule *sub = incs[i].submodule;
            if (sub && !append_schema(buf, len, sub->name, sub->revs ? sub->revs[0].date : NULL, mod->ns)) {
                return 0;
            }
        }
    }
    return append_text(buf, len, TAIL, strlen(TAIL));
}

/* An XPath filter's first step as a subtree filter naming that top-level element ("/p:top/x"
 * gives "<top/>"); NULL without a step. */
static char *xpath_top_filter(const char *select) {
    const char *step = select ? select + strspn(select, "/ ") : NULL;
    if (!step || !*step) {
        return NULL;
    }
    size_t len = strcspn(step, "/[ ");
    const char *colon = memchr(step, ':', len);
    if (colon) {
        len -= (size_t)(colon + 1 - step);
        step = colon + 1;
    }
    char *filter = malloc(len + 4);
    if (filter) {
        snprintf(filter, len + 4, "<%.*s/>", (int)len, step);
    }
    return filter;
}

/* Drops libyang's own extension module "yang" from the YANG library (both of its lists): it is
 * no module a device serves. 0 on success. */
static int hide_internal_module(struct lyd_node *yanglib) {
    static const char *PATHS[] = {"/ietf-yang-library:modules-state/module[name='yang']",
                                  "/ietf-yang-library:yang-library/module-set/module[name='yang']"};
    for (size_t i = 0; i < sizeof PATHS / sizeof PATHS[0]; ++i) {
        struct ly_set *set = NULL;
        if (lyd_find_xpath(yanglib, PATHS[i], &set)) {
            return 1;
        }
        for (uint32_t j = 0; j < set->count; ++j) {
            lyd_free_tree(set->dnodes[j]);
        }
        ly_set_free(set, NULL);
    }
    return 0;
}

/* A <filter>'s text: an XPath one's first step as a subtree filter, a subtree one as XML; NULL
 * for none or an empty one. The caller frees it. */
static char *filter_text(const struct lyd_node *fnode) {
    char *filter = NULL;
    const struct lyd_meta *select = fnode ? lyd_find_meta(fnode->meta, NULL, "ietf-netconf:select") : NULL;
    if (select) {
        filter = xpath_top_filter(lyd_get_meta_value(select));
    } else if (fnode) {
        const struct lyd_node_any *any = (const struct lyd_node_any *)fnode;
        if (any->value_type == LYD_ANYDATA_DATATREE) {
            if (any->value.tree) {
                /* An empty container of a known module is a default node: kept by the flags. */
                lyd_print_mem(
                    &filter, any->value.tree, LYD_XML,
                    LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK | LYD_PRINT_KEEPEMPTYCONT | LYD_PRINT_WD_ALL);
            }
        } else if (any->value.str) {
            filter = strdup(any->value.str);
        }
        if (filter && !*filter) {
            free(filter);
            filter = NULL;
        }
    }
    return filter;
}

/* <get> of --library: configuration, state, YANG library and schema list, filtered. */
static struct nc_server_reply *answer_library_get(struct lyd_node *rpc, struct nc_session *session) {
    const struct ly_ctx *ctx = nc_session_get_ctx(session);
    char *filter = filter_text(child_named(rpc, "filter"));
    if (refuse_modules_state && filter && filter_text_names(filter, "modules-state", strlen("modules-state"))) {
        free(filter);
        return reply_failed(ctx, "modules-state is not served");
    }
    struct lyd_node *yanglib = NULL;
    char *yanglib_xml = NULL;
    if (ly_ctx_get_yanglib_data(ctx, &yanglib, "%u", ly_ctx_get_change_count(ctx)) ||
        hide_internal_module(yanglib) ||
        lyd_print_mem(&yanglib_xml, yanglib, LYD_XML, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK)) {
        lyd_free_all(yanglib);
        free(filter);
        return reply_failed(ctx, "no YANG library");
    }
    lyd_free_all(yanglib);
    char *schemas = NULL;
    size_t schemas_len = 0;
    char *all = NULL;
    size_t len = 0;
    int ok = append_schemas(&schemas, &schemas_len, ctx) && append_filtered(&all, &len, get_xml, filter) &&
             append_filtered(&all, &len, yanglib_xml, filter) && append_filtered(&all, &len, schemas, filter);
    free(yanglib_xml);
    free(schemas);
    free(filter);
    if (!ok) {
        free(all);
        return reply_failed(ctx, "out of memory");
    }
    struct nc_server_reply *reply = reply_data(rpc, all ? all : "");
    free(all);
    return reply;
}

/* libnetconf2's own <get-schema>, kept when the peer wraps it below. */
static nc_rpc_clb library_get_schema;

/* <get-schema>: the module or submodule printed here as YANG; libnetconf2's own answer (for
 * what the peer does not have, an rpc-error) only otherwise, because that answer for a name
 * with a revision carries bytes of freed memory. */
static struct nc_server_reply *answer_get_schema(struct lyd_node *rpc, struct nc_session *session) {
    const struct ly_ctx *ctx = nc_session_get_ctx(session);
    record_request(rpc);
    const struct lyd_node *id = child_named(rpc, "identifier");
    const struct lyd_node *ver = child_named(rpc, "version");
    const char *name = id ? lyd_get_value(id) : NULL;
    const char *rev = ver ? lyd_get_value(ver) : NULL;
    rev = rev && *rev ? rev : NULL;
    const struct lys_module *mod = NULL;
    const struct lysp_submodule *sub = NULL;
    if (name) {
        mod = rev ? ly_ctx_get_module(ctx, name, rev) : ly_ctx_get_module_latest(ctx, name);
        sub = mod ? NULL : ly_ctx_get_submodule(ctx, name, rev);
    }
    if (!mod && !sub) {
        return library_get_schema(rpc, session);
    }
    char *text = NULL;
    struct ly_out *out = NULL;
    struct lyd_node *reply = NULL;
    if (ly_out_new_memory(&text, 0, &out) ||
        (mod ? lys_print_module(out, mod, LYS_OUT_YANG, 0, 0)
             : lys_print_submodule(out, sub, LYS_OUT_YANG, 0, 0)) ||
        lyd_dup_single(rpc, NULL, 0, &reply) ||
        lyd_new_any(reply, NULL, "data", text, 0, LYD_ANYDATA_STRING, 1, NULL)) {
        ly_out_free(out, NULL, 0);
        free(text);
        lyd_free_all(reply);
        return reply_failed(ctx, "cannot print the schema");
    }
    ly_out_free(out, NULL, 0);
    free(text);
    return nc_server_reply_data(reply, NC_WD_EXPLICIT, NC_PARAMTYPE_FREE);
}

/* After the server's start: <get-schema> goes through answer_get_schema. */
static void wrap_get_schema(const struct ly_ctx *ctx) {
    struct lysc_node *node =
        (struct lysc_node *)lys_find_path(ctx, NULL, "/ietf-netconf-monitoring:get-schema", 0);
    if (node && node->priv) {
        library_get_schema = (nc_rpc_clb)node->priv;
        node->priv = (void *)answer_get_schema;
    }
}

/* Loads ietf-netconf-monitoring and the --load modules, every feature on. */
static int load_library_modules(struct ly_ctx *ctx) {
    const char *every_feature[] = {"*", NULL};
    if (library_mode && !ly_ctx_load_module(ctx, "ietf-netconf-monitoring", NULL, NULL)) {
        return 0;
    }
    for (int i = 0; i < load_count; ++i) {
        if (!ly_ctx_load_module(ctx, load_names[i], NULL, every_feature)) {
            return 0;
        }
    }
    return 1;
}

/* ---- dynamic subscriptions (--subscriptions, --no-sub-id) */

#define MAX_SUB_FEATURES 16
static int subscriptions_mode;
static int no_sub_id;
static uint32_t last_sub_id;
static char sub_feature_text[256];
/* The features of ietf-subscribed-notifications and of ietf-yang-push, NULL-terminated. */
static const char *sn_features[MAX_SUB_FEATURES + 1];
static const char *push_features[MAX_SUB_FEATURES + 1];

/* Reads the --subscriptions argument; 0 when it names too many features or an empty one. */
static int take_sub_features(const char *arg) {
    subscriptions_mode = 1;
    if (!strcmp(arg, "all")) {
        sn_features[0] = push_features[0] = "*";
        return 1;
    }
    if (!strcmp(arg, "none")) {
        return 1;
    }
    if (strlen(arg) >= sizeof sub_feature_text) {
        return 0;
    }
    strcpy(sub_feature_text, arg);
    int sn = 0;
    int push = 0;
    char *save = NULL;
    for (char *name = strtok_r(sub_feature_text, ",", &save); name; name = strtok_r(NULL, ",", &save)) {
        const int on_change = !strcmp(name, "on-change");
        int *count = on_change ? &push : &sn;
        if (*count == MAX_SUB_FEATURES) {
            return 0;
        }
        (on_change ? push_features : sn_features)[(*count)++] = name;
    }
    return sn + push > 0;
}

static int load_subscription_modules(struct ly_ctx *ctx) {
    return !subscriptions_mode ||
           (ly_ctx_load_module(ctx, "ietf-subscribed-notifications", "2019-09-09", sn_features) &&
            ly_ctx_load_module(ctx, "ietf-yang-push", "2019-09-09", push_features));
}

/* The answer of a subscription operation; NULL for any other operation. */
static struct nc_server_reply *answer_subscription(struct lyd_node *rpc, const char *name) {
    if (!strcmp(name, "delete-subscription") || !strcmp(name, "cancel-subscription")) {
        return nc_server_reply_ok();
    }
    if (strcmp(name, "establish-subscription") ||
        strcmp(rpc->schema->module->name, "ietf-subscribed-notifications")) {
        return NULL;
    }
    if (no_sub_id) {
        return nc_server_reply_ok();
    }
    char id[16];
    snprintf(id, sizeof id, "%u", ++last_sub_id);
    struct lyd_node *reply = NULL;
    if (lyd_dup_single(rpc, NULL, 0, &reply) || lyd_new_term(reply, NULL, "id", id, 1, NULL)) {
        lyd_free_all(reply);
        return nc_server_reply_err(nc_err(LYD_CTX(rpc), NC_ERR_OP_FAILED, NC_ERR_TYPE_APP));
    }
    return nc_server_reply_data(reply, NC_WD_EXPLICIT, NC_PARAMTYPE_FREE);
}

static int nmda_mode; /* --nmda */
/* A module of YANG 1.1 is not listed in the hello by itself: --nmda names it there. */
static const char *NMDA_CAPABILITY =
    "urn:ietf:params:xml:ns:yang:ietf-netconf-nmda?module=ietf-netconf-nmda&revision=2019-01-07";

static void node_name(const struct lyd_node *node, const char **name, const char **ns) {
    if (node->schema) {
        *name = node->schema->name;
        *ns = node->schema->module->ns;
    } else {
        const struct lyd_node_opaq *opaq = (const struct lyd_node_opaq *)node;
        *name = opaq->name.name;
        *ns = opaq->name.module_ns;
    }
}

/* Whether one of the filter's top-level elements names the node. */
static int filter_names(const struct lyd_node *filter, const struct lyd_node *node) {
    const char *name, *ns;
    node_name(node, &name, &ns);
    for (const struct lyd_node *sel = filter; sel; sel = sel->next) {
        const char *fname, *fns;
        node_name(sel, &fname, &fns);
        if (fname && name && !strcmp(fname, name) && (!fns || !*fns || (ns && !strcmp(fns, ns)))) {
            return 1;
        }
    }
    return 0;
}

/* The store text as a subtree filter (an anyxml or anydata node, or NULL) leaves it: a new text,
 * NULL when it cannot be made. A filter without elements (an XPath one) keeps everything. */
static char *filtered_store(const struct ly_ctx *ctx, const char *xml, const struct lyd_node *filter_node) {
    const struct lyd_node_any *any = (const struct lyd_node_any *)filter_node;
    struct lyd_node *parsed_filter = NULL;
    const struct lyd_node *filter = NULL;
    if (any && any->value_type == LYD_ANYDATA_DATATREE) {
        filter = any->value.tree;
    } else if (any && any->value.str &&
               (any->value_type == LYD_ANYDATA_XML || any->value_type == LYD_ANYDATA_STRING)) {
        if (lyd_parse_data_mem(ctx, any->value.str, LYD_XML, LYD_PARSE_OPAQ | LYD_PARSE_ONLY, 0,
                               &parsed_filter)) {
            return NULL;
        }
        filter = parsed_filter;
    }
    if (!filter) {
        return strdup(xml);
    }
    struct lyd_node *store = NULL;
    if (lyd_parse_data_mem(ctx, xml, LYD_XML, LYD_PARSE_OPAQ | LYD_PARSE_ONLY, 0, &store)) {
        lyd_free_all(parsed_filter);
        return NULL;
    }
    size_t used = 0;
    char *out = calloc(1, 1);
    for (const struct lyd_node *node = store; node && out; node = node->next) {
        char *text = NULL;
        if (!filter_names(filter, node)) {
            continue;
        }
        if (lyd_print_mem(&text, node, LYD_XML, 0) || !text) {
            free(out);
            out = NULL;
        } else {
            char *grown = realloc(out, used + strlen(text) + 1);
            if (grown) {
                strcpy(grown + used, text);
                used += strlen(text);
            } else {
                free(out);
            }
            out = grown;
        }
        free(text);
    }
    lyd_free_all(store);
    lyd_free_all(parsed_filter);
    return out;
}

/* <get> and <get-data>: the text of the store the request reads, through its subtree filter. */
static struct nc_server_reply *answer_filtered(struct lyd_node *rpc, const char *xml,
                                               const char *filter_name) {
    char *text = filtered_store(LYD_CTX(rpc), xml, child_named(rpc, filter_name));
    if (!text) {
        return nc_server_reply_err(nc_err(LYD_CTX(rpc), NC_ERR_OP_FAILED, NC_ERR_TYPE_APP));
    }
    struct nc_server_reply *reply = reply_data(rpc, text);
    free(text);
    return reply;
}

/* The same through a datastore's data: as read when it was never edited, else its new content,
 * with the state text after it. */
static struct nc_server_reply *answer_store_filtered(struct lyd_node *rpc, int store, const char *state,
                                                     const char *filter_name) {
    if (!store_edited[store]) {
        return answer_filtered(rpc, state ? get_xml : config_xml, filter_name);
    }
    char *text = store_text(store, state);
    if (!text) {
        return nc_server_reply_err(nc_err(LYD_CTX(rpc), NC_ERR_OP_FAILED, NC_ERR_TYPE_APP));
    }
    struct nc_server_reply *reply = answer_filtered(rpc, text, filter_name);
    free(text);
    return reply;
}

static struct nc_server_reply *answer_get_data(struct lyd_node *rpc) {
    const struct lyd_node *ds = child_named(rpc, "datastore");
    const char *name = ds ? lyd_get_value(ds) : "";
    const char *colon = strchr(name, ':');
    const int running = !strcmp(colon ? colon + 1 : name, "running");
    return answer_store_filtered(rpc, STORE_RUNNING, running ? NULL : state_xml, "subtree-filter");
}

static struct nc_server_reply *answer_rpc(struct lyd_node *rpc, struct nc_session *session) {
    const struct ly_ctx *ctx = nc_session_get_ctx(session);
    if (silent) {
        hold_silently();
    } else if (reply_delay_ms > 0) {
        wait_ms(reply_delay_ms);
    }
    const char *name = rpc->schema ? rpc->schema->name : "";
    record_request(rpc);
    const struct fixed_answer *fixed = answer_for(name);
    if (fixed) {
        return fixed_answer(rpc, fixed->text);
    }
    if (!strcmp(name, "create-subscription") && (notify_count > 0 || notify_file_count > 0 || config_change_mode)) {
        nc_session_inc_notif_status(session);
        if (config_change_mode) {
            add_change_subscriber(session);
        }
        notifications_due = notify_count;
        notify_files_due = notify_file_count > 0;
        notify_session = session;
        return nc_server_reply_ok();
    }
    struct nc_server_reply *subscription = rpc->schema ? answer_subscription(rpc, name) : NULL;
    if (subscription) {
        return subscription;
    }
    if (!strcmp(name, "get-config")) {
        const int store = source_store(rpc);
        return store_edited[store] ? reply_store(rpc, store) : reply_data(rpc, config_xml);
    }
    if (!strcmp(name, "get") && library_mode) {
        return answer_library_get(rpc, session);
    }
    if (!strcmp(name, "get")) {
        return answer_store_filtered(rpc, STORE_RUNNING, state_xml, "filter");
    }
    if (nmda_mode && !strcmp(name, "get-data")) {
        return answer_get_data(rpc);
    }
    if (!strcmp(name, "edit-config")) {
        return answer_edit(rpc, session);
    }
    if (store_exists[STORE_CANDIDATE] && (!strcmp(name, "commit") || !strcmp(name, "discard-changes"))) {
        const int commit = !strcmp(name, "commit");
        struct nc_server_reply *reply =
            copy_store(ctx, commit ? STORE_CANDIDATE : STORE_RUNNING, commit ? STORE_RUNNING : STORE_CANDIDATE);
        if (commit) {
            note_running_change(session); /* only a failed copy of the data fails a commit */
        }
        return reply;
    }
    if (!strcmp(name, "lock") || !strcmp(name, "unlock")) {
        return answer_lock(rpc, session, !strcmp(name, "lock"));
    }
    if (!strcmp(name, "copy-config")) {
        return answer_copy(rpc, session);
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
    if (bind(fd, (struct sockaddr *)&addr, sizeof addr) || listen(fd, MAX_SESSIONS) ||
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

static int give_server_cert(const char *name, void *user_data, char **cert_path, char **cert_data,
                            char **privkey_path, char **privkey_data, NC_SSH_KEY_TYPE *privkey_type) {
    (void)name;
    (void)user_data;
    (void)cert_data;
    (void)privkey_data;
    (void)privkey_type;
    *cert_path = strdup(tls_cert_file);
    *privkey_path = strdup(tls_key_file);
    return !*cert_path || !*privkey_path;
}

/* The trusted certificates: the one CA file. */
static int give_trusted_certs(const char *name, void *user_data, char ***cert_paths, int *cert_path_count,
                              char ***cert_data, int *cert_data_count) {
    (void)name;
    (void)user_data;
    *cert_data = NULL;
    *cert_data_count = 0;
    *cert_paths = calloc(1, sizeof(char *));
    if (!*cert_paths || !((*cert_paths)[0] = strdup(tls_ca_file))) {
        free(*cert_paths);
        *cert_paths = NULL;
        *cert_path_count = 0;
        return 1;
    }
    *cert_path_count = 1;
    return 0;
}

/* The next session on the --listen socket, waiting up to timeout_ms for its connection. */
static NC_MSG_TYPE accept_tcp(int timeout_ms, struct nc_session **session) {
    struct pollfd pfd = {listen_fd, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) != 1) {
        return NC_MSG_WOULDBLOCK;
    }
    const int fd = accept(listen_fd, NULL, NULL);
    if (fd < 0) {
        return NC_MSG_ERROR;
    }
    /* Replies leave in one segment each, as a device's would, not held back by Nagle. */
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    session_fd = fd;
    return nc_accept_inout(fd, fd, "tester", session);
}

/* The next session on the SSH endpoint. */
static NC_MSG_TYPE accept_ssh(int timeout_ms, struct nc_session **session) {
    return nc_accept(timeout_ms, session);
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

/* The eventTime of a parsed <notification> envelope; NULL without one. */
static const char *envelope_event_time(const struct lyd_node *envelope) {
    for (const struct lyd_node *child = lyd_child(envelope); child; child = child->next) {
        const struct lyd_node_opaq *opaq = (const struct lyd_node_opaq *)child;
        if (!child->schema && !strcmp(opaq->name.name, "eventTime")) {
            return opaq->value;
        }
    }
    return NULL;
}

/* Each --notify-file message, as its file gives it. */
static void send_notify_files(struct nc_session *session) {
    const struct ly_ctx *ctx = nc_session_get_ctx(session);
    for (int i = 0; i < notify_file_count; ++i) {
        char *text = read_file(notify_files[i]);
        struct ly_in *in = NULL;
        struct lyd_node *envelope = NULL;
        struct lyd_node *op = NULL;
        if (!text || ly_in_new_memory(text, &in) ||
            lyd_parse_op(ctx, NULL, in, LYD_XML, LYD_TYPE_NOTIF_NETCONF, &envelope, &op) || !op) {
            fail("cannot parse a notification file");
        } else {
            const char *stamp = envelope_event_time(envelope);
            struct lyd_node *event = op;
            while (lyd_parent(event)) {
                event = lyd_parent(event);
            }
            struct nc_server_notif *notif =
                nc_server_notif_new(event, strdup(stamp ? stamp : "2026-01-01T00:00:00Z"), NC_PARAMTYPE_FREE);
            if (notif) {
                op = NULL; /* the notification holds the tree now */
            }
            if (!notif || nc_server_notif_send(session, notif, 5000) != NC_MSG_NOTIF) {
                fail("cannot send a notification");
            }
            nc_server_notif_free(notif);
        }
        lyd_free_all(op);
        lyd_free_all(envelope);
        ly_in_free(in, 0);
        free(text);
    }
    notify_files_due = 0;
}

/* The peer's sessions: those being served, and how new ones come (none after the first). */
struct peer_sessions {
    struct nc_pollsession *ps;
    NC_MSG_TYPE (*accept_next)(int timeout_ms, struct nc_session **session);
    int taken; /* connections taken so far, whether their hello succeeded or not */
};

static void end_session(struct nc_pollsession *ps, struct nc_session *session) {
    release_locks(nc_session_get_id(session));
    remove_change_subscriber(session);
    if (notify_session == session) {
        notify_session = NULL;
        notifications_due = 0;
        notify_files_due = 0;
    }
    nc_ps_del_session(ps, session);
    nc_session_free(session, NULL);
}

/* One more session when it is due and one comes within timeout_ms. */
static void take_session(struct peer_sessions *all, int timeout_ms) {
    if (!all->accept_next || all->taken >= max_sessions) {
        return;
    }
    struct nc_session *session = NULL;
    const NC_MSG_TYPE msg = all->accept_next(timeout_ms, &session);
    if (msg == NC_MSG_WOULDBLOCK) {
        return;
    }
    ++all->taken;
    if (msg != NC_MSG_HELLO) {
        fail("hello exchange failed");
    } else if (nc_ps_add_session(all->ps, session)) {
        nc_session_free(session, NULL);
    }
}

/* Serves the sessions, one request at a time, until the last one due has ended or the
 * lifetime runs out. */
static void serve(struct peer_sessions *all) {
    while (time(NULL) < peer_end) {
        const int open = nc_ps_session_count(all->ps);
        take_session(all, open ? 0 : POLL_SLICE_MS);
        if (!nc_ps_session_count(all->ps)) {
            if (!all->accept_next || all->taken >= max_sessions) {
                break;
            }
            continue;
        }
        struct nc_session *session = NULL;
        const int res = nc_ps_poll(all->ps, POLL_SLICE_MS, &session);
        /* A session that drops its connection comes with the error bit too; only an error
         * of no session's stops the peer. */
        if ((res & (NC_PSPOLL_SESSION_TERM | NC_PSPOLL_SESSION_ERROR)) && session) {
            end_session(all->ps, session);
        } else if (res & NC_PSPOLL_ERROR) {
            break;
        }
        if (notifications_due && notify_session) {
            send_notifications(notify_session);
        }
        if (notify_files_due && notify_session) {
            send_notify_files(notify_session);
        }
        if (change_editor_sid) {
            send_config_changes();
        }
    }
    nc_ps_clear(all->ps, 1, NULL);
}

/* Serves the one session the peer already has. */
static int serve_one(struct nc_session *session) {
    struct peer_sessions all = {nc_ps_new(), NULL, 1};
    if (!all.ps || nc_ps_add_session(all.ps, session)) {
        nc_ps_free(all.ps);
        nc_session_free(session, NULL);
        return fail("cannot poll the session");
    }
    serve(&all);
    nc_ps_free(all.ps);
    return 0;
}

/* Serves the sessions that come through accept_next. */
static int serve_many(NC_MSG_TYPE (*accept_next)(int, struct nc_session **)) {
    struct peer_sessions all = {nc_ps_new(), accept_next, 0};
    if (!all.ps) {
        return fail("cannot poll sessions");
    }
    serve(&all);
    nc_ps_free(all.ps);
    return 0;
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
    return serve_one(session);
}

/* Call Home: the dispatch thread of libnetconf2 dials the client and hands each session whose
 * hello succeeded to the serving loop through one slot. */
#define CH_CLIENT "tesk"
#define CH_AUTH_TIMEOUT_SEC 10
static pthread_mutex_t ch_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t ch_cond = PTHREAD_COND_INITIALIZER;
static struct nc_session *ch_pending;
static int ch_established;

static int hand_ch_session(const char *client_name, struct nc_session *session) {
    (void)client_name;
    pthread_mutex_lock(&ch_lock);
    while (ch_pending) {
        pthread_cond_wait(&ch_cond, &ch_lock);
    }
    ch_pending = session;
    printf("session %d\n", ++ch_established);
    fflush(stdout);
    pthread_cond_broadcast(&ch_cond);
    pthread_mutex_unlock(&ch_lock);
    return 0;
}

/* The next Call Home session, waiting up to timeout_ms for the dispatch thread. */
static NC_MSG_TYPE accept_callhome(int timeout_ms, struct nc_session **session) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        ++until.tv_sec;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&ch_lock);
    while (!ch_pending && pthread_cond_timedwait(&ch_cond, &ch_lock, &until) == 0) {
    }
    *session = ch_pending;
    ch_pending = NULL;
    pthread_cond_broadcast(&ch_cond);
    pthread_mutex_unlock(&ch_lock);
    return *session ? NC_MSG_HELLO : NC_MSG_WOULDBLOCK;
}

/* A try of the dispatch thread that failed (the client closed, refused or never answered
 * before the hello exchange was done) is what a test looks for; an error of a session that
 * was running is not. libnetconf2's own words go to standard error. */
static void print_ch_message(const struct nc_session *session, NC_VERB_LEVEL level, const char *msg) {
    if (level == NC_VERB_ERROR && (!session || nc_session_get_status(session) == NC_STATUS_STARTING)) {
        pthread_mutex_lock(&ch_lock);
        printf("call home failed\n");
        fflush(stdout);
        pthread_mutex_unlock(&ch_lock);
    }
    fprintf(stderr, "%s: %s\n", peer_name, msg);
}

/* The endpoint of a Call Home over SSH: host key and password login of the one user. */
static int set_up_ch_ssh(const char *endpt) {
    nc_server_ssh_set_hostkey_clb(give_hostkey, NULL, NULL);
    nc_server_ssh_set_passwd_auth_clb(check_password, NULL, NULL);
    return nc_server_ssh_ch_client_endpt_add_hostkey(CH_CLIENT, endpt, "key", -1) ||
           nc_server_ssh_ch_client_endpt_set_auth_methods(CH_CLIENT, endpt, NC_SSH_AUTH_PASSWORD) ||
           nc_server_ssh_ch_client_endpt_set_auth_timeout(CH_CLIENT, endpt, CH_AUTH_TIMEOUT_SEC);
}

/* The endpoint of a Call Home over TLS: server certificate, trusted CA, one cert-to-name entry. */
static int set_up_ch_tls(const char *endpt) {
    nc_server_tls_set_server_cert_clb(give_server_cert, NULL, NULL);
    nc_server_tls_set_trusted_cert_list_clb(give_trusted_certs, NULL, NULL);
    return nc_server_tls_ch_client_endpt_set_server_cert(CH_CLIENT, endpt, "server") ||
           nc_server_tls_ch_client_endpt_add_trusted_cert_list(CH_CLIENT, endpt, "ca") ||
           nc_server_tls_ch_client_endpt_add_ctn(CH_CLIENT, endpt, 1, tls_ctn, NC_TLS_CTN_COMMON_NAME, NULL);
}

/* Sessions by Call Home to 127.0.0.1:port, over SSH or TLS. */
static int serve_callhome(int port, int tls) {
    const char *endpt = tls ? "tls" : "ssh";
    nc_set_print_clb_session(print_ch_message);
    if (nc_server_ch_add_client(CH_CLIENT) ||
        nc_server_ch_client_add_endpt(CH_CLIENT, endpt, tls ? NC_TI_OPENSSL : NC_TI_LIBSSH) ||
        nc_server_ch_client_endpt_set_address(CH_CLIENT, endpt, "127.0.0.1") ||
        nc_server_ch_client_endpt_set_port(CH_CLIENT, endpt, (uint16_t)port) ||
        (tls ? set_up_ch_tls(endpt) : set_up_ch_ssh(endpt)) ||
        nc_server_ch_client_set_conn_type(CH_CLIENT, NC_CH_PERSIST)) {
        return fail("cannot set up the Call Home client");
    }
    if (nc_connect_ch_client_dispatch(CH_CLIENT, hand_ch_session)) {
        return fail("cannot start calling home");
    }
    const int status = serve_many(accept_callhome);
    nc_server_ch_del_client(CH_CLIENT);
    pthread_mutex_lock(&ch_lock);
    struct nc_session *left = ch_pending;
    ch_pending = NULL;
    pthread_cond_broadcast(&ch_cond);
    pthread_mutex_unlock(&ch_lock);
    if (left) {
        nc_session_free(left, NULL);
    }
    return status;
}

/* Sessions over SSH: the endpoint listens on 127.0.0.1 on a port the system picks, printed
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
    return serve_many(accept_ssh);
}

/* The next session on the TLS endpoint. */
static NC_MSG_TYPE accept_tls(int timeout_ms, struct nc_session **session) {
    return nc_accept(timeout_ms, session);
}

/* Sessions over TLS: the endpoint listens on 127.0.0.1 on a port the system picks, printed
 * for the test, with the server certificate and key; a client must show a certificate that
 * chains to the CA and matches the cert-to-name entry, which names it by its common name. */
static int serve_tls(void) {
    nc_server_tls_set_server_cert_clb(give_server_cert, NULL, NULL);
    nc_server_tls_set_trusted_cert_list_clb(give_trusted_certs, NULL, NULL);
    if (nc_server_add_endpt("tls", NC_TI_OPENSSL) || nc_server_tls_endpt_set_server_cert("tls", "server") ||
        nc_server_tls_endpt_add_trusted_cert_list("tls", "ca") ||
        nc_server_tls_endpt_add_ctn("tls", 1, tls_ctn, NC_TLS_CTN_COMMON_NAME, NULL) ||
        nc_server_endpt_set_address("tls", "127.0.0.1")) {
        return fail("cannot set up the TLS endpoint");
    }
    int port = -1;
    for (int tries = 0; tries < 10 && port < 0; ++tries) {
        port = free_port();
        if (port > 0 && nc_server_endpt_set_port("tls", (uint16_t)port)) {
            port = -1;
        }
    }
    if (port < 0) {
        return fail("the TLS endpoint does not listen");
    }
    print_port(port);
    return serve_many(accept_tls);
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
        {"notify-file", required_argument, NULL, 'O'},
        {"state", required_argument, NULL, 't'},
        {"sessions", required_argument, NULL, 'N'},
        {"lifetime", required_argument, NULL, 'L'},
        {"callhome", required_argument, NULL, 'C'},
        {"callhome-tls", required_argument, NULL, 'T'},
        {"cert", required_argument, NULL, 'e'},
        {"key", required_argument, NULL, 'K'},
        {"ca", required_argument, NULL, 'A'},
        {"ctn", required_argument, NULL, 'm'},
        {"tls", no_argument, NULL, 'E'},
        {"module", required_argument, NULL, 'M'},
        {"record", required_argument, NULL, 'R'},
        {"nmda", no_argument, NULL, 'G'},
        {"load", required_argument, NULL, 'Y'},
        {"library", no_argument, NULL, 'B'},
        {"refuse-modules-state", no_argument, NULL, 'Z'},
        {"answer", required_argument, NULL, 'W'},
        {"subscriptions", required_argument, NULL, 'P'},
        {"no-sub-id", no_argument, NULL, 'I'},
        {"config-change", no_argument, NULL, 'X'},
        {"sys-config-change", no_argument, NULL, 'V'},
        {NULL, 0, NULL, 0},
    };
    const char *yang_dir = NULL;
    const char *data_file = NULL;
    const char *state_file = NULL;
    int fd = -1;
    int listen_mode = 0;
    int stdio_mode = 0;
    int ssh_mode = 0;
    int callhome_port = 0;
    int callhome_tls_port = 0;
    int tls_mode = 0;
    int bad_option = 0;
    const char *extra_caps[MAX_EXTRA_CAPS];
    int extra_count = 0;
    const char *modules[MAX_MODULES];
    int module_count = 0;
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
            case 'C':
                callhome_port = atoi(optarg);
                bad_option |= callhome_port < 1 || callhome_port > 65535;
                break;
            case 'T':
                callhome_tls_port = atoi(optarg);
                bad_option |= callhome_tls_port < 1 || callhome_tls_port > 65535;
                break;
            case 'e':
                tls_cert_file = optarg;
                break;
            case 'K':
                tls_key_file = optarg;
                break;
            case 'A':
                tls_ca_file = optarg;
                break;
            case 'm':
                tls_ctn = optarg;
                break;
            case 'E':
                tls_mode = 1;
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
                bad_option |= !take_features(optarg);
                break;
            case 'M':
                if (module_count == MAX_MODULES) {
                    bad_option = 1;
                } else {
                    modules[module_count++] = optarg;
                }
                break;
            case 'R':
                record_dir = optarg;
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
            case 'G':
                nmda_mode = 1;
                break;
            case 'Y':
                bad_option |= load_count == MAX_LOADS;
                load_names[load_count < MAX_LOADS ? load_count++ : 0] = optarg;
                break;
            case 'B':
                library_mode = 1;
                break;
            case 'Z':
                refuse_modules_state = 1;
                break;
            case 'W':
                bad_option |= !add_answer(optarg);
                break;
            case 'P':
                bad_option |= !take_sub_features(optarg);
                break;
            case 'I':
                no_sub_id = 1;
                break;
            case 'X':
                config_change_mode = 1;
                break;
            case 'V':
                config_change_mode = 1;
                change_event_path = "/vivi-rozudi:sysConfigChange";
                break;
            case 'n':
                notify_count = atoi(optarg);
                bad_option |= notify_count < 0;
                break;
            case 'O':
                if (notify_file_count == MAX_NOTIFY_FILES) {
                    bad_option = 1;
                } else {
                    notify_files[notify_file_count++] = optarg;
                }
                break;
            case 't':
                state_file = optarg;
                break;
            case 'N':
                max_sessions = atoi(optarg);
                bad_option |= max_sessions < 1 || max_sessions > MAX_SESSIONS;
                break;
            case 'L':
                lifetime_sec = atoi(optarg);
                bad_option |= lifetime_sec < 1 || lifetime_sec > MAX_LIFETIME_SEC;
                break;
            default:
                return 2;
        }
    }
    const int callhome_mode = callhome_port > 0;
    const int callhome_tls_mode = callhome_tls_port > 0;
    if (bad_option || !yang_dir || !data_file ||
        (fd >= 0) + listen_mode + stdio_mode + ssh_mode + callhome_mode + callhome_tls_mode + tls_mode != 1 ||
        ((ssh_mode || callhome_mode) && (!hostkey_file || !ssh_user || !ssh_password)) ||
        ((callhome_tls_mode || tls_mode) && (!tls_cert_file || !tls_key_file || !tls_ca_file || !tls_ctn))) {
        fprintf(stderr,
                "usage: %s --yang DIR --data FILE (--fd N | --listen | --stdio |\n"
                "       (--ssh | --callhome PORT) --hostkey PEM --user NAME --password TEXT |\n"
                "       (--callhome-tls PORT | --tls) --cert PEM --key PEM --ca PEM --ctn FINGERPRINT)\n"
                "       [--features all|none|writable|LIST] [--capability URI]... [--delay MS] [--silent]\n"
                "       [--notify N] [--notify-file FILE]... [--state FILE] [--sessions N] [--lifetime SEC]\n"
                "       [--nmda] [--module FILE]...\n"
                "       [--record DIR] [--load NAME]... [--library] [--refuse-modules-state]\n"
                "       [--answer NAME=FILE]... [--subscriptions all|none|LIST] [--no-sub-id]\n"
                "       [--config-change] [--sys-config-change]\n",
                peer_name);
        return 2;
    }
    for (int i = 0; i < answer_count; ++i) {
        if (!(answers[i].text = read_file(answers[i].file))) {
            return fail("cannot read an answer file");
        }
    }
    config_xml = read_file(data_file);
    state_xml = state_file ? read_file(state_file) : calloc(1, 1);
    get_xml = config_xml && state_xml ? malloc(strlen(config_xml) + strlen(state_xml) + 1) : NULL;
    if (get_xml) {
        strcat(strcpy(get_xml, config_xml), state_xml);
    }
    if (!get_xml) {
        free(config_xml);
        free(state_xml);
        return fail("cannot read the data or state file");
    }
    writable_running = has_feature("writable-running");
    store_exists[STORE_CANDIDATE] = has_feature("candidate");
    store_exists[STORE_STARTUP] = has_feature("startup");

    peer_end = time(NULL) + lifetime_sec;
    /* libyang's messages are kept for the replies, not printed */
    ly_log_options(LY_LOSTORE_LAST);
    struct ly_ctx *ctx = NULL;
    const char *every_feature[] = {"*", NULL};
    int modules_bad = 0;
    if (!ly_ctx_new(yang_dir, 0, &ctx)) {
        for (int i = 0; i < module_count; ++i) {
            modules_bad |= lys_parse_path(ctx, modules[i], LYS_IN_YANG, NULL) != LY_SUCCESS;
        }
    }
    if (!ctx || modules_bad ||
        !ly_ctx_load_module(ctx, "ietf-netconf", "2011-06-01", feature_names[0] ? feature_names : NULL) ||
        ((notify_count > 0 || notify_file_count > 0 || config_change_mode) &&
         (!ly_ctx_load_module(ctx, "ietf-netconf-notifications", "2012-02-06", NULL) ||
          lys_parse_mem(ctx, SUBSCRIBE_MODULE, LYS_IN_YANG, NULL))) ||
        (nmda_mode && !ly_ctx_load_module(ctx, "ietf-netconf-nmda", "2019-01-07", every_feature)) ||
        !load_library_modules(ctx) || !load_subscription_modules(ctx)) {
        ly_ctx_destroy(ctx);
        free(config_xml);
        free(state_xml);
        free(get_xml);
        return fail("cannot load the modules");
    }
    /* Edits need data that parses against the modules; other data is only ever answered. */
    data_parsed = lyd_parse_data_mem(ctx, config_xml, LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_STRICT | LYD_PARSE_NO_STATE,
                                     0, &store_data[STORE_RUNNING]) == LY_SUCCESS;
    for (int i = STORE_CANDIDATE; data_parsed && i < STORE_COUNT; ++i) {
        if (store_data[STORE_RUNNING]) {
            lyd_dup_siblings(store_data[STORE_RUNNING], NULL, LYD_DUP_RECURSIVE, &store_data[i]);
        }
    }
    nc_verbosity(NC_VERB_ERROR);
    if (nc_server_init(ctx)) {
        ly_ctx_destroy(ctx);
        free(config_xml);
        free(state_xml);
        free(get_xml);
        return fail("cannot start the server");
    }
    nc_set_global_rpc_clb(answer_rpc);
    if (library_mode) {
        wrap_get_schema(ctx);
    }
    if (nmda_mode && extra_count < MAX_EXTRA_CAPS) {
        extra_caps[extra_count++] = NMDA_CAPABILITY;
    }
    for (int i = 0; i < extra_count; ++i) {
        if (nc_server_set_capability(extra_caps[i])) {
            nc_server_destroy();
            ly_ctx_destroy(ctx);
            free(config_xml);
            free(state_xml);
            free(get_xml);
            return fail("cannot add a capability");
        }
    }

    int status = 0;
    if (stdio_mode) {
        status = serve_stdio();
    } else if (ssh_mode) {
        status = serve_ssh();
    } else if (callhome_mode || callhome_tls_mode) {
        status = serve_callhome(callhome_mode ? callhome_port : callhome_tls_port, callhome_tls_mode);
    } else if (tls_mode) {
        status = serve_tls();
    } else if (listen_mode) {
        int port = -1;
        listen_fd = listen_loopback(&port);
        if (listen_fd < 0) {
            status = fail("cannot listen");
        } else {
            print_port(port);
            status = serve_many(accept_tcp);
            close(listen_fd);
        }
    } else {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        session_fd = fd;
        struct nc_session *session = NULL;
        if (nc_accept_inout(fd, fd, "tester", &session) != NC_MSG_HELLO) {
            status = fail("hello exchange failed");
        } else {
            status = serve_one(session);
        }
    }
    nc_server_destroy();
    for (int i = 0; i < STORE_COUNT; ++i) {
        lyd_free_all(store_data[i]);
    }
    ly_ctx_destroy(ctx);
    free(config_xml);
    free(state_xml);
    free(get_xml);
    for (int i = 0; i < answer_count; ++i) {
        free(answers[i].text);
    }
    return status;
}
