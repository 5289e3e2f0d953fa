// The factory of the engine's connect, built from its procedural arguments.

#include "mgr_ses_factory.h"

#include "api-factory.h"
#include "quarn_vars.h"
#include "xml_util.h"

namespace {

// A NULL name is an empty path.
tesk::filesystem::path pathOf(const xmlChar *name) {
    return name ? tesk::filesystem::path(to_char(name)) : tesk::filesystem::path();
}

// A null text is handed on as null, not turned into empty text, unlike a null file name in pathOf.
tesk::xstring textOf(const xmlChar *text) {
    return tesk::xstring(text ? to_char(text) : nullptr);
}

}  // namespace

// Catches nothing, so an exception from the factory reaches the caller, where startSession turns
// it into a status.
tesk::GenericSessionFactory mgr_ses_session_factory(
    const xmlChar *username, const xmlChar *password, const xmlChar *pubkeyfile, const xmlChar *privkeyfile,
    boolean fallback_ok, const xmlChar *ssl_certfile, const xmlChar *ssl_keyfile,
    const xmlChar *ssl_trustfile, const xmlChar *target, uint16_t port, uint32_t transport, uint32_t encoding,
    qmxmod_temp_progcb_t *tempdir, mgr_var_cbfn_t getvar_fn, val_value_t *connect_parms, uint16_t protocols,
    session_cb_t *session_cb, boolean direct, boolean pubkey_choice, int32_t callhome_fd) {
    // The name "ssh" is fixed whatever the transport argument holds; that code is passed on
    // separately by transport() below.
    tesk::GenericSessionFactory factory(textOf(username), textOf(target), port, tesk::xstring("ssh"));
    // The insecureOk value comes from the global setting read at this moment, not from an
    // argument.
    factory.password(textOf(password))
        .keyFiles(pathOf(pubkeyfile), pathOf(privkeyfile))
        .fallbackOkay(fallback_ok != FALSE)
        .insecureOk(get_insecure_ok() != FALSE)
        .sslCertificateFile(pathOf(ssl_certfile))
        .sslKeyFile(pathOf(ssl_keyfile))
        .sslTrustStoreFile(pathOf(ssl_trustfile))
        .transport(transport)
        .encoding(encoding);
    // A Call Home descriptor below 1 becomes -2: -1 and 0 both end as -2, while 7 stays 7.
    factory.tempDirRecord(tempdir)
        .xpathGetVarFn(getvar_fn)
        .connectParameters(connect_parms)
        .protocols(protocols)
        .sessionRecord(session_cb)
        .directMode(direct != FALSE)
        .publicKeyChoice(pubkey_choice != FALSE)
        .callhomeFd(callhome_fd < 1 ? -2 : callhome_fd)
        .engineOwned();
    return factory;
}
