#pragma once
// The factory the engine's connect builds (mgr_ses_start_session, mgr_ses.h) from its
// procedural arguments, apart from the Session it constructs, so that what reaches the factory
// can be told without opening a connection.

#include <cstdint>

#include "api-factory.h"
#include "mgr.h"
#include "procdefs.h"
#include "xpath.h"

struct qmxmod_temp_progcb_t;
struct session_cb_t;
struct val_value_t;

// A GenericSessionFactory of user name, target, port and transport "ssh", then, in this
// order: password, key files, FallbackOkay, TLS files (a NULL name is an empty path),
// transport code, encoding, temporary-directory record, XPath variable callback, connect
// parameters, protocol bits, engine record, direct mode, public-key choice, Call Home
// descriptor (below 1 is none, -2) and the engine-owned mark. Throws as the factory does (a
// null user name: std::invalid_argument).
tesk::GenericSessionFactory mgr_ses_session_factory(
    const xmlChar *username, const xmlChar *password, const xmlChar *pubkeyfile, const xmlChar *privkeyfile,
    boolean fallback_ok, const xmlChar *ssl_certfile, const xmlChar *ssl_keyfile,
    const xmlChar *ssl_trustfile, const xmlChar *target, uint16_t port, uint32_t transport, uint32_t encoding,
    qmxmod_temp_progcb_t *tempdir, mgr_var_cbfn_t getvar_fn, val_value_t *connect_parms, uint16_t protocols,
    session_cb_t *session_cb, boolean direct, boolean pubkey_choice, int32_t callhome_fd);
