/*
 * Keeps the process's table of engine contexts and gives each new one its starting settings. A
 * context is built as a zeroed block, filled, and only then entered in the map, so a lookup never
 * meets a half-made one. Lookups try the map first and the aliases after it, while the default
 * context is also held in an atomic pointer for reading without the mutex. Whatever changes the
 * map, the aliases or the default Token must call refresh_default before it lets the mutex go, or
 * that pointer goes stale. Taking a context out passes the block to the caller, as nothing here
 * frees a registered one.
 */
#include "server_cb.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>

#include "qmx_mem.h"
#include "quarn_cmd.h"
#include "quarn_disabled.h"
#include "runstack.h"
#include "xml_util.h"

namespace {

// Kept by the configuration record above this layer; its defaults until start-up.
server_cb_defaults_t new_defaults = {TRUE, FALSE, 1, 30};

constexpr const char *SERVER_CB_NAMESPACE = "server_cbs";
constexpr uint32_t CUSTOM_SCRATCH = 6;
constexpr uint8_t CONFIRM_DATA_RETRIES = 3;
constexpr uint8_t SHOW_TABLE_MAX_COLSIZE = 30;

// The mutex is recursive so that a thread walking the contexts under lock_server_cbs can still
// call the find functions. The map holds plain pointers, so erasing an entry does not free its
// context.
struct registry_t {
    std::recursive_mutex mutex;
    std::map<tesk::Token, server_cb_t *> map;
    std::map<tesk::Token, tesk::Token> aliases;
    tesk::Token default_token;
    // What default_token finds: every line asks for it, so it is not looked up each time but
    // found again, under the mutex, by every change that can alter it (the default Token, a
    // context made or taken, an alias).
    std::atomic<server_cb_t *> default_cb{nullptr};
    uint32_t request_id = 0;
};

// Built on first use, so it is ready even for a caller that runs during static initialisation.
registry_t &registry() {
    static registry_t reg;
    return reg;
}

tesk::Token token_of(const xmlChar *name) {
    return tesk::Token(SERVER_CB_NAMESPACE, to_char(name));
}

// The registered context of the Token, else the one its chain of aliases ends at. A chain is
// short and grows only by a user's alias, so the tokens seen are kept only once it goes past
// one step. Called with the registry mutex held.
server_cb_t *lookup(const tesk::Token &token) {
    const registry_t &reg = registry();
    const tesk::Token *at = &token;
    std::set<tesk::Token> seen;
    for (;;) {
        // The map is asked before the aliases at every step, so a registered context wins over an
        // alias of the same name.
        if (const auto it = reg.map.find(*at); it != reg.map.end()) {
            return it->second;
        }
        const auto alias = reg.aliases.find(*at);
        // A dead end or an alias that names itself finds nothing.
        if (alias == reg.aliases.end() || alias->second == *at) {
            return nullptr;
        }
        if (at != &token) {
            seen.insert(*at);
        }
        // The starting token is never put in seen, so it is compared on its own. With a to b and b
        // to a, the second step meets a again and ends; with x to a, a to b and b to a, the third
        // step finds a in seen.
        if (alias->second == token || seen.count(alias->second) != 0) {
            return nullptr;  // the chain came back on itself
        }
        // Points into the alias map's own node, which stays put because the caller holds the
        // mutex.
        at = &alias->second;
    }
}

// Called with the registry mutex held, after any change to the map, the aliases or the default.
void refresh_default(void) {
    registry_t &reg = registry();
    server_cb_t *found = nullptr;
    try {
        found = reg.default_token.isNull() ? nullptr : lookup(reg.default_token);
    } catch (...) {
        // Out of memory on a long alias chain: no default rather than an old one.
    }
    // The release pairs with the acquire in get_default_server_cb, so a thread that sees the
    // pointer also sees the block as it was filled before.
    reg.default_cb.store(found, std::memory_order_release);
}

void read_term_size(server_cb_t *server_cb) {
    // The call fails when standard output is no terminal, and a terminal may report 0 rows or
    // columns; both cases take the fixed 24 x 80.
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row != 0 && size.ws_col != 0) {
        server_cb->term_rows = size.ws_row;
        server_cb->term_columns = size.ws_col;
    } else {
        server_cb->term_rows = QRN_TERM_ROWS;
        server_cb->term_columns = QRN_TERM_COLUMNS;
    }
}

// The queues and settings of a fresh block; false when memory runs out.
bool fill_server_cb(server_cb_t *server_cb, const xmlChar *name, boolean bench) {
    // Every queue header in the block, nested records included, has to be listed here; one added
    // to the struct needs its entry too. Fields not set below keep the zero of the allocation,
    // such as test_record's state, which stays QRN_TEST_STATE_NONE.
    for (dlq_hdr_t *queue :
         {&server_cb->cmd_modQ, &server_cb->disabled_cmdQ, &server_cb->hidden_cmdQ, &server_cb->deviceQ,
          &server_cb->schema_serverQ, &server_cb->userQ, &server_cb->session_cfgQ, &server_cb->session_cbQ,
          &server_cb->event_handlerQ, &server_cb->module_setQ, &server_cb->test_run.suiteQ,
          &server_cb->test_record.suiteQ, &server_cb->groups.groupQ, &server_cb->callhome_userQ,
          &server_cb->line_state.completion.candidateQ, &server_cb->line_state.completion.valueQ,
          &server_cb->modQ}) {
        dlq_createSQue(queue);
    }
    server_cb->server_commands = TRUE;
    server_cb->use_templates = TRUE;
    server_cb->fill_banners = TRUE;
    server_cb->line_state.completion.server_cb = server_cb;
    server_cb->line_state.completion.kind = 1;
    server_cb->test_run.state = QRN_TEST_STATE_IDLE;
    server_cb->history_max = QRN_HISTORY_MAX;
    server_cb->assign_file_new_only = TRUE;
    // Copied once, so a later set_server_cb_defaults does not reach this context through here. The
    // fourth default, session_timeout, has no field in the block and is read through
    // get_server_cb_defaults.
    server_cb->autohistory = new_defaults.autohistory;
    server_cb->optional = new_defaults.optional;
    server_cb->program_mode = new_defaults.program_mode;
    server_cb->zazov_mode = bench;
    server_cb->interactive_prompt = TRUE;
    server_cb->callhome_port = QRN_CALLHOME_SSH_PORT;
    server_cb->callhome_tls_port = QRN_CALLHOME_TLS_PORT;
    read_term_size(server_cb);
    server_cb->break_key_mode = QRN_BREAK_KEY_PROGRAM;
    server_cb->confirm_data_retries = CONFIRM_DATA_RETRIES;
    server_cb->show_data = TRUE;
    server_cb->show_datastore = TRUE;
    server_cb->show_headers = TRUE;
    server_cb->show_table = TRUE;
    server_cb->show_table_force = QRN_FORCE_TABLE_SKIPPED;
    server_cb->show_table_max_colsize = SHOW_TABLE_MAX_COLSIZE;
    server_cb->with_yanglib_cache = TRUE;
    server_cb->custom_scratch = CUSTOM_SCRATCH;
    server_cb->line_state.show_library = xml_strdup(to_xml(QRN_SHOW_LIBRARY));
    server_cb->history_file = xml_strdup(to_xml(bench ? QRN_BENCH_HISTORY_FILE : QRN_HISTORY_FILE));
    server_cb->name = xml_strdup(name);
    server_cb->runstack_context = runstack_new_context();
    // The allocations above are checked together here, and the command tree is made only once they
    // have all succeeded. On false the block is left partly filled for free_unfilled.
    return server_cb->line_state.show_library && server_cb->history_file && server_cb->name &&
           server_cb->runstack_context && create_command_tree(server_cb) == NO_ERR;
}

// A block that never reached the registry holds only what fill_server_cb made.
void free_unfilled(server_cb_t *server_cb) {
    free_command_tree(server_cb);
    cli_disable_commands_cleanup(server_cb);
    qmx_mem_free(server_cb->line_state.show_library);
    qmx_mem_free(server_cb->history_file);
    qmx_mem_free(server_cb->name);
    runstack_free_context(server_cb->runstack_context);
    qmx_mem_free(server_cb);
}

}  // namespace

void set_server_cb_defaults(const server_cb_defaults_t &defaults) {
    new_defaults = defaults;
}

const server_cb_defaults_t &get_server_cb_defaults(void) {
    return new_defaults;
}

// The mutex is held from the name check to the insertion, so two threads cannot both register one
// name. An alias that leads to no context does not block the name: the new map entry simply takes
// precedence over it.
tesk::Token new_server_cb(const xmlChar *name, boolean bench) {
    QMX_RET_IF_MISSING(!name, tesk::Token());
    std::lock_guard<std::recursive_mutex> hold(registry().mutex);
    tesk::Token token = token_of(name);
    if (lookup(token)) {
        return tesk::Token();
    }
    auto *server_cb = static_cast<server_cb_t *>(qmx_mem_zalloc(sizeof(server_cb_t)));
    if (!server_cb) {
        return tesk::Token();
    }
    if (!fill_server_cb(server_cb, name, bench)) {
        free_unfilled(server_cb);
        return tesk::Token();
    }
    // Adding the map node can throw when memory runs out; the block is still owned here and would
    // leak.
    try {
        registry().map.emplace(token, server_cb);
    } catch (...) {
        free_unfilled(server_cb);
        return tesk::Token();
    }
    // The default Token may have been set before its context existed, and this is where it starts
    // to find it.
    refresh_default();
    return token;
}

// An empty Token goes straight to the fallback. The mutex is released on return, so it does not
// keep the context registered while the caller uses the pointer.
server_cb_t *find_server_cb(const tesk::Token &token, boolean fallback) {
    std::lock_guard<std::recursive_mutex> hold(registry().mutex);
    if (server_cb_t *found = token.isNull() ? nullptr : lookup(token)) {
        return found;
    }
    if (fallback && !registry().default_token.isNull()) {
        return lookup(registry().default_token);
    }
    return nullptr;
}

// A null name becomes the empty Token and so can still give the default context. Making the Token
// or following aliases may throw, which ends as null here.
server_cb_t *find_server_cb_by_name(const xmlChar *name, boolean fallback) {
    try {
        return find_server_cb(name ? token_of(name) : tesk::Token(), fallback);
    } catch (...) {
        return nullptr;
    }
}

// Only the map is searched, so an alias Token takes nothing out. Aliases and the default Token
// stay as they are: the default getter gives null until a context is registered under that name
// again.
server_cb_t *take_server_cb(const tesk::Token &token) {
    std::lock_guard<std::recursive_mutex> hold(registry().mutex);
    auto &map = registry().map;
    const auto it = map.find(token);
    if (it == map.end()) {
        return nullptr;
    }
    server_cb_t *server_cb = it->second;
    map.erase(it);
    refresh_default();
    return server_cb;
}

// The target need not be registered yet, since aliases are resolved at lookup. The refresh is
// needed because the default Token may itself lead through this alias.
void add_server_cb_alias(const tesk::Token &token, const xmlChar *alias) {
    QMX_VOID_IF_MISSING(!alias);
    std::lock_guard<std::recursive_mutex> hold(registry().mutex);
    registry().aliases.insert_or_assign(token_of(alias), token);
    refresh_default();
}

void alias_server_cb(server_cb_t *server_cb, const xmlChar *alias) {
    QMX_VOID_IF_MISSING(!server_cb || !alias);
    add_server_cb_alias(token_of(server_cb->name), alias);
}

void set_default_server_token(const tesk::Token &token) {
    std::lock_guard<std::recursive_mutex> hold(registry().mutex);
    registry().default_token = token;
    refresh_default();
}

server_cb_t *get_default_server_cb(void) {
    return registry().default_cb.load(std::memory_order_acquire);
}

tesk::Token get_default_server_token(void) {
    std::lock_guard<std::recursive_mutex> hold(registry().mutex);
    return registry().default_token;
}

// The lock lasts as long as the returned record, so the caller must keep that in a variable for
// the whole walk.
server_cb_registry_lock_t lock_server_cbs(void) {
    return {std::unique_lock<std::recursive_mutex>(registry().mutex), registry().map};
}

uint32_t get_next_request_id(void) {
    uint32_t &counter = registry().request_id;
    counter = counter == UINT32_MAX ? 1 : counter + 1;
    return counter;
}

// The value is the last number given out, not the next: after 41 the next request gets 42, and
// after UINT32_MAX it gets 1.
void set_request_id_counter(uint32_t value) {
    registry().request_id = value;
}

session_cb_t *get_cur_session(const server_cb_t *server_cb) {
    return server_cb ? server_cb->cur_session : nullptr;
}

uint32_t update_term_size(server_cb_t *server_cb) {
    QMX_RET_IF_MISSING(!server_cb, 0);
    read_term_size(server_cb);
    return server_cb->term_rows;
}

// The match is exact and case-sensitive, so "Width" gives 0, which is none of the
// QRN_FORCE_TABLE_* values.
uint32_t get_force_table_enum(const xmlChar *text) {
    QMX_RET_IF_MISSING(!text, 0);
    static constexpr struct {
        const char *name;
        uint32_t value;
    } NAMES[] = {
        {"off", QRN_FORCE_TABLE_OFF}, {"skipped", QRN_FORCE_TABLE_SKIPPED}, {"width", QRN_FORCE_TABLE_WIDTH}};
    for (const auto &entry : NAMES) {
        if (std::strcmp(to_char(text), entry.name) == 0) {
            return entry.value;
        }
    }
    return 0;
}

// The reverse of get_force_table_enum; "none" also goes back to 0 there, as an unknown text.
const char *force_table_name(uint32_t value) {
    switch (value) {
        case QRN_FORCE_TABLE_OFF:
            return "off";
        case QRN_FORCE_TABLE_SKIPPED:
            return "skipped";
        case QRN_FORCE_TABLE_WIDTH:
            return "width";
        default:
            return "none";
    }
}

status_t value_fill_begin_hook(server_cb_t *) {
    return NO_ERR;
}

status_t value_fill_end_hook(server_cb_t *) {
    return NO_ERR;
}
