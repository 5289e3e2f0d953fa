/*
 * Turns the sget, xget, subscribe, unsubscribe and rawrpc command lines into requests on the
 * current session. The six retrieval commands share run_retrieval, which parses the line, reads
 * the common settings, takes out a source or reads the NMDA values, builds the target and then
 * sends an RPC or, for a subtree filter on a session without NETCONF messages, an HTTP GET. Small
 * owner structs free what was parsed on each early return, and a value leaves its owner before a
 * sender takes it over. Settings and filters are borrowed pointers into the parsed set, so the set
 * has to outlive the send.
 */
#include "quarn_get_cmds.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "cap.h"
#include "log.h"
#include "mgr.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_search.h"
#include "qmx_enums.h"
#include "qmx_mem.h"
#include "qmx_nmda.h"
#include "quarn_get.h"
#include "quarn_parse.h"
#include "quarn_ses_util.h"
#include "quarn_subscribe.h"
#include "quarn_target.h"
#include "quarn_utils.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "typ_base.h"
#include "val.h"
#include "val_clone.h"
#include "val_dump.h"
#include "val_print.h"
#include "val_set.h"
#include "xml_util.h"
#include "xpath_path.h"

namespace {

using qmx_text::C;
using qmx_text::X;

// The parameter set of a command, freed on every exit.
struct Parms {
    // Null until parse_parms fills it. do_rawrpc sets it back to null when it hands the whole set
    // to the sender, so that the destructor does not free it a second time.
    val_value_t *set = nullptr;
    ~Parms() { val_free_value(set); }
    // A parameter that carries a parse error counts as absent.
    val_value_t *get(const char *name) const {
        val_value_t *val = set ? val_find_child(set, nullptr, X(name)) : nullptr;
        return val && val->res == NO_ERR ? val : nullptr;
    }
    // The text is borrowed from the set and valid only as long as the set is. A parameter of a
    // non-string type gives null, the same as an absent one.
    const xmlChar *str(const char *name) const {
        const val_value_t *val = get(name);
        return val && typ_is_string(val->btyp) ? val->v.str : nullptr;
    }
    // Unlinks the parameter from the set, so the destructor no longer reaches it and the caller
    // has to free it or pass it on. Pointers got earlier for other parameters stay valid.
    val_value_t *take(const char *name) {
        val_value_t *val = get(name);
        if (val) {
            val_remove_child(val);
        }
        return val;
    }
};

// The chain a target names; the content lies inside the top when there is one.
struct Chain {
    val_value_t *top = nullptr;
    val_value_t *content = nullptr;
    // Freeing the top frees the content with it, so just one of the two is freed. Freeing both
    // would release the content twice.
    ~Chain() { val_free_value(top ? top : content); }
    // Forgets the values without freeing them. Call it once they are handed to a request builder,
    // which owns them on success and on failure.
    void release() { top = content = nullptr; }
};

status_t parse_parms(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len, Parms &parms) {
    status_t res = NO_ERR;
    parms.set = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res == NO_ERR && !parms.set) {
        res = ERR_MISSING_PARAMETER;
    }
    return res;
}

// Null when there is no session or it has no manager block. The list belongs to that block, so it
// must not be freed or kept beyond the session.
const cap_list_t *server_caps(ses_scb_t *scb) {
    const mgr_scb_t *mscb = scb ? mgr_ses_get_mscb(scb) : nullptr;
    return mscb ? &mscb->caplist : nullptr;
}

bool uses_netconf_messages(ses_scb_t *scb) {
    const ses_protocol_t protocol = ses_get_protocol(scb);
    return qmx_proto_uses_netconf_messages(protocol);
}

// A null value and a value with empty text both give an empty string. Callers that must tell them
// apart test the value itself, as the subscription commands do for filter.
std::string text_of(const val_value_t *val) {
    xmlChar *text = val ? val_make_sprintf_string(val) : nullptr;
    std::string out = text ? C(text) : "";
    qmx_mem_free(text);
    return out;
}

// The settings every retrieval command reads.
struct Retrieval {
    // The numbers are copies, but depth and module_tags point into the parsed set and are valid
    // only while the Parms they were read from exists.
    uint32_t timeout = 0;
    uint32_t with_defaults = QMX_WITHDEF_NONE;
    boolean optional = FALSE;
    boolean fill = TRUE;
    const val_value_t *depth = nullptr;
    const val_value_t *module_tags = nullptr;
};

// A parameter on the command line wins over the session's or the engine's setting. With a session
// timeout of 30, a timeout parameter of 5 gives 5, and without the parameter the result is 30.
Retrieval read_retrieval(const server_cb_t *server_cb, const session_cb_t *session_cb, const Parms &parms) {
    Retrieval r;
    const val_value_t *timeout = parms.get("timeout");
    r.timeout = timeout ? timeout->v.num.u : session_cb->session_vars.timeout;
    r.with_defaults = session_cb->session_vars.with_defaults;
    if (const val_value_t *wd = parms.get("with-defaults")) {
        r.with_defaults = qmx_get_withdefaults_enum(X(text_of(wd).c_str()));
    }
    // Both are tested for presence alone: giving optional turns it on whatever the engine's
    // setting, and giving nofill turns filling off.
    r.optional = parms.get("optional") ? TRUE : server_cb->optional;
    r.fill = parms.get("nofill") ? FALSE : TRUE;
    r.depth = parms.get("depth");
    r.module_tags = parms.get("module-tag");
    return r;
}

// The content and top the target parameters name, as retrieval (not write) reads them.
status_t content_from_choice(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                             const Parms &parms, const Retrieval &r, Chain &chain) {
    status_t res = NO_ERR;
    // Both results are stored in chain straight away, so its destructor frees them even when res
    // reports a failure.
    chain.content = get_content_from_choice(server_cb, session_cb, rpc, parms.set, r.optional, FALSE, FALSE,
                                            r.fill, FALSE, &res, &chain.top);
    return res;
}

// The source of a get-config command: 233 with its message when it or its datastore is missing.
status_t take_source(Parms &parms, val_value_t **source) {
    val_value_t *found = parms.get("source");
    if (!found) {
        log_error("\nError: mandatory source parameter missing");
        return ERR_MISSING_PARAMETER;
    }
    // A source without a child names no datastore. Refusing it here is what lets
    // retrieve_over_http read the first child without a null check.
    if (!val_get_first_child(found)) {
        log_error("\nError: mandatory target within 'source' missing");
        return ERR_MISSING_PARAMETER;
    }
    *source = parms.take("source");
    return NO_ERR;
}

// The NMDA parameters of the -data commands.
struct Nmda {
    uint32_t datastore = QRN_NMDA_OPERATIONAL;
    boolean config_filter_given = FALSE;
    boolean config_filter = FALSE;
    const val_value_t *origin_filters = nullptr;
    const val_value_t *negated_origin_filters = nullptr;
    boolean with_origin = FALSE;
};

// Fills the defaults of nmda with what the command gave. The filter pointers stay in the parameter
// set and are not owned here.
status_t read_nmda(const Parms &parms, Nmda *nmda) {
    if (const xmlChar *name = parms.str("datastore")) {
        nmda->datastore = qmx_nmda_get_ds_enum(name);
        // Zero is the result for a name that is no known datastore, so the command stops before a
        // request is built.
        if (nmda->datastore == 0) {
            return ERR_INVALID_VALUE;
        }
    }
    if (const val_value_t *filter = parms.get("config-filter")) {
        nmda->config_filter_given = TRUE;
        nmda->config_filter = filter->v.boo;
    }
    // Origin parameters are read only for the operational datastore, so the datastore has to be
    // settled first. With datastore=running, a given origin-filter is ignored without a message
    // and with_origin stays FALSE.
    if (nmda->datastore == QRN_NMDA_OPERATIONAL) {
        nmda->origin_filters = parms.get("origin-filter");
        nmda->negated_origin_filters = parms.get("negated-origin-filter");
        nmda->with_origin = parms.get("with-origin") ? TRUE : FALSE;
    }
    return NO_ERR;
}

// The -data commands need a manager session and a server that announced ietf-netconf-nmda.
status_t check_nmda_server(ses_scb_t *scb) {
    const cap_list_t *caps = server_caps(scb);
    if (!caps) {
        return ERR_OPERATION_FAILED;
    }
    if (!cap_find_modcap(caps, X("ietf-netconf-nmda"))) {
        log_error("\nError: The ietf-netconf-nmda module is not supported by the server");
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    return NO_ERR;
}

// The XPath of an xget command: a string without a double quote; 258 with its message
// otherwise, and nothing is sent.
status_t check_select(const val_value_t *select) {
    // The content is null when the target was optional and left out, which a subtree command
    // accepts but an XPath command cannot use.
    if (!select || !typ_is_string(select->btyp)) {
        log_error("\nError: xget content wrong type");
        return ERR_INVALID_VALUE;
    }
    if (select->v.str && std::string_view(C(select->v.str)).find('"') != std::string_view::npos) {
        log_error("\nError: select string cannot contain a double quote");
        return ERR_INVALID_VALUE;
    }
    return NO_ERR;
}

// least: get_yes_no (the question of check mode). The engine has no line to
// ask on here, which answers as the default: no.
status_t ask_send_anyway() {
    log_info("\nSend request anyway?");
    return INFO_OPERATION_CANCELED;
}

// The request value of rawrpc as the raw sender writes it: text goes out as it was given.
val_value_t *raw_request_value(val_value_t *value, status_t *res) {
    *res = NO_ERR;
    std::string text;
    // The input arrives in one of three forms: a buffer in memory, the name of a file, or an
    // ordinary parsed value, which is returned unchanged. For the first two the text is copied out
    // before the old value is freed.
    if (value->btyp == QMX_BT_INTERN) {
        text = value->v.intbuff ? C(value->v.intbuff) : "";
    } else if (value->btyp == QMX_BT_EXTERN) {
        // Binary mode keeps the line endings of the file, so the request carries exactly its
        // bytes.
        std::ifstream in(value->v.fname ? C(value->v.fname) : "", std::ios::binary);
        if (!in) {
            *res = ERR_READ_FAILED;
            // The value was taken over from the caller, so it is freed on this path too. The null
            // result tells do_rawrpc to skip the send and report res.
            val_free_value(value);
            return nullptr;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        return value;
    }
    val_free_value(value);
    val_value_t *made = val_make_string(0, X("rpc"), X(text.c_str()));
    if (!made) {
        *res = ERR_INT_MALLOC_FAILED;
    }
    return made;
}

}  // namespace

status_t check_xpath_support(server_cb_t *server_cb, session_cb_t *session_cb) {
    (void)server_cb;
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    const cap_list_t *caps = server_caps(session_cb_scb(session_cb));
    // Without a manager session there is no capability list. That counts as no support, and the
    // bad-data setting decides as it does for a server lacking the capability.
    if (caps && cap_std_set(caps, CAP_STDID_XPATH)) {
        return NO_ERR;
    }
    switch (session_cb->session_vars.bad_data) {
        case 1:
            return NO_ERR;
        case 2:
            log_warn("\nWarning: server does not have :xpath support");
            return NO_ERR;
        case 3:
            log_warn("\nWarning: server does not have :xpath support");
            // The answer is a status other than NO_ERR, so run_retrieval ends the command here and
            // no request goes out.
            return ask_send_anyway();
        default:
            log_error("\nError: server does not have :xpath support");
            return ERR_OPERATION_NOT_SUPPORTED;
    }
}

namespace {

// The three retrievals, each asked with a subtree filter (sget) or an XPath select (xget).
enum class Retrieve { Get, GetConfig, GetData };

const char *retrieve_name(Retrieve op) {
    switch (op) {
        case Retrieve::Get:
            return "get";
        case Retrieve::GetConfig:
            return "get-config";
        case Retrieve::GetData:
            return "get-data";
    }
    // Reached only for a value outside the enumerators. It keeps the function from ending without
    // a return value.
    return "";
}

// A get-config's source until the request takes it.
struct Source {
    val_value_t *value = nullptr;
    ~Source() { val_free_value(value); }
    // Hands the value over and leaves null behind, so the destructor cannot free what the request
    // now owns.
    val_value_t *release() { return std::exchange(value, nullptr); }
};

// A subtree retrieval over RESTCONF is a GET of its resource, except a get-config of a datastore
// other than running, which only <get-config> reaches.
bool retrieve_over_http(ses_scb_t *scb, Retrieve op, const val_value_t *source) {
    // A session that carries NETCONF messages sends the RPC itself. The choice below concerns only
    // the other protocols.
    if (uses_netconf_messages(scb)) {
        return false;
    }
    if (op != Retrieve::GetConfig) {
        return true;
    }
    // The child exists because take_source refused a source without one. A source of running gives
    // true and a GET, while candidate gives false and sends <get-config>.
    const val_value_t *ds = val_get_first_child(source);
    if (xml_strcmp(ds->name, X("running")) != 0) {
        log_debug("\nUsing <get-config instead of GET to access '%s' datastore", C(ds->name));
        return false;
    }
    return true;
}

// Called only when all checks have passed. The one target in chain is passed as a subtree filter
// or as the XPath select, with the other arguments null, and the send's status is returned for
// run_retrieval to report.
status_t send_retrieval(server_cb_t *server_cb, session_cb_t *session_cb, Retrieve op, bool xpath,
                        const Retrieval &r, const Nmda &nmda, Chain &chain, Source &source, Parms &parms) {
    val_value_t *top = xpath ? nullptr : chain.top;
    val_value_t *content = xpath ? nullptr : chain.content;
    val_value_t *select = xpath ? chain.content : nullptr;
    // The builders free these values even when they fail, so chain has to let go before the call.
    // A later release would leave its destructor freeing them again.
    chain.release();
    if (op == Retrieve::GetData) {
        return send_get_data_request(server_cb, session_cb, top, content, select, r.timeout, r.depth,
                                     r.with_defaults, nmda.datastore, nmda.config_filter_given,
                                     nmda.config_filter, nmda.origin_filters, nmda.negated_origin_filters,
                                     nmda.with_origin, parms.set);
    }
    // Only the plain subtree get passes the fill setting on as the builder's wish to ask for keys.
    // A get-config or an XPath request sends FALSE.
    const boolean fill = op == Retrieve::Get && !xpath ? r.fill : FALSE;
    // For a plain get the source is null, and that is what makes the builder send <get> rather
    // than <get-config>.
    return send_get_request(server_cb, session_cb, top, content, select, source.release(), r.timeout, r.depth,
                            fill, r.with_defaults, r.module_tags, parms.set);
}

// Every retrieval command: its parameters read and checked in one order, then its request sent
// (or, over RESTCONF, its GET made).
status_t run_retrieval(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *line, uint32_t len, Retrieve op, bool xpath) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !line, ERR_INT_NULL_PTR);
    ses_scb_t *scb = session_cb_scb(session_cb);
    if (!scb) {
        return ERR_OPERATION_FAILED;
    }
    // The NMDA check comes before parsing, so a -data command on a server without the module fails
    // without looking at its parameters.
    status_t res = op == Retrieve::GetData ? check_nmda_server(scb) : NO_ERR;
    // Declared before r and nmda, which hold pointers into it. Objects are destroyed in reverse
    // order, so the set outlives both.
    Parms parms;
    if (res == NO_ERR) {
        res = parse_parms(server_cb, session_cb, rpc, line, len, parms);
    }
    if (res != NO_ERR) {
        return res;
    }
    const Retrieval r = read_retrieval(server_cb, session_cb, parms);
    Source source;
    Nmda nmda;
    if (op == Retrieve::GetConfig) {
        // Moves the source out of the set before the target is read from that same set. From here
        // the Source object frees it if a later check fails.
        res = take_source(parms, &source.value);
    } else if (op == Retrieve::GetData) {
        res = read_nmda(parms, &nmda);
    }
    if (res == NO_ERR && xpath) {
        // Support is checked before the target is read, so a refused or cancelled xget does no
        // further work.
        res = check_xpath_support(server_cb, session_cb);
    }
    Chain chain;
    if (res == NO_ERR) {
        res = content_from_choice(server_cb, session_cb, rpc, parms, r, chain);
    }
    if (res == NO_ERR && xpath) {
        res = check_select(chain.content);
    }
    if (res != NO_ERR) {
        return res;
    }
    // An XPath command is not turned into a GET. On this path chain and source keep their values
    // and free them on return, because handle_get_http only borrows the content; a null content
    // asks for the datastore's root.
    if (!xpath && retrieve_over_http(scb, op, source.value)) {
        return handle_get_http(session_cb, scb, chain.content, ses_get_protocol(scb), r.timeout,
                               op == Retrieve::Get ? FALSE : TRUE, r.with_defaults, r.depth);
    }
    res = send_retrieval(server_cb, session_cb, op, xpath, r, nmda, chain, source, parms);
    if (res != NO_ERR) {
        log_error("\nError: send %s operation failed (%s)", retrieve_name(op), status_text(res));
    }
    return res;
}

}  // namespace

// This and the five handlers below only fix the operation and the filter kind. The command table
// needs a function for each command, while changes in behaviour belong in run_retrieval, where
// they reach all six.
status_t do_sget(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len) {
    return run_retrieval(server_cb, session_cb, rpc, line, len, Retrieve::Get, false);
}

status_t do_sget_config(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len) {
    return run_retrieval(server_cb, session_cb, rpc, line, len, Retrieve::GetConfig, false);
}

status_t do_sget_data(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len) {
    return run_retrieval(server_cb, session_cb, rpc, line, len, Retrieve::GetData, false);
}

status_t do_xget(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len) {
    return run_retrieval(server_cb, session_cb, rpc, line, len, Retrieve::Get, true);
}

status_t do_xget_config(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len) {
    return run_retrieval(server_cb, session_cb, rpc, line, len, Retrieve::GetConfig, true);
}

status_t do_xget_data(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len) {
    return run_retrieval(server_cb, session_cb, rpc, line, len, Retrieve::GetData, true);
}

// A stream subscription is chosen when stream is given, even if data is given as well. Otherwise
// data names what to subscribe to in a datastore.
status_t do_subscribe(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !line, ERR_INT_NULL_PTR);
    Parms parms;
    status_t res = parse_parms(server_cb, session_cb, rpc, line, len, parms);
    if (res != NO_ERR) {
        return res;
    }
    const xmlChar *encoding = nullptr;
    // Owns the text that encoding points to, so it is declared outside the if and lives until the
    // subscription call has returned.
    std::string encoding_text;
    if (const val_value_t *enc = parms.get("encoding")) {
        encoding_text = text_of(enc);
        encoding = X(encoding_text.c_str());
    }
    const xmlChar *description = parms.str("description");
    if (const xmlChar *stream = parms.str("stream")) {
        const val_value_t *filter = parms.get("filter");
        const std::string filter_text = text_of(filter);
        res = start_stream_subscription(server_cb, session_cb, stream,
                                        filter ? X(filter_text.c_str()) : nullptr, encoding, description);
    } else if (const xmlChar *data = parms.str("data")) {
        const xmlChar *datastore = parms.str("datastore");
        const val_value_t *rate = parms.get("refresh-rate");
        // Without refresh-rate the period is 1000.
        const uint32_t period = rate ? rate->v.num.u : 1000;
        const val_value_t *on_change = parms.get("on-change");
        // The period travels as 16 bits, so the limit is 65535. A rate of 65536 is refused here,
        // since the cast below would turn it into 0.
        if (period > std::numeric_limits<uint16_t>::max()) {
            res = ERR_INVALID_VALUE;
        } else {
            // When left out, the datastore is operational and on-change is TRUE.
            res = start_datastore_subscription(
                server_cb, session_cb, datastore ? datastore : X("operational"), data, encoding, description,
                on_change ? on_change->v.boo : TRUE, static_cast<uint16_t>(period));
        }
    }
    if (res != NO_ERR) {
        log_error("\nError: subscribe failed (%s)\n", status_text(res));
    }
    return res;
}

// Picks the subscription by stream first, then by data, then by id, and ignores the later ones
// when an earlier one is given. With none of them it fails with a missing parameter.
status_t do_unsubscribe(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !line, ERR_INT_NULL_PTR);
    Parms parms;
    status_t res = parse_parms(server_cb, session_cb, rpc, line, len, parms);
    if (res != NO_ERR) {
        return res;
    }
    if (const xmlChar *stream = parms.str("stream")) {
        const val_value_t *filter = parms.get("filter");
        const std::string filter_text = text_of(filter);
        res = stop_stream_subscription(server_cb, session_cb, stream,
                                       filter ? X(filter_text.c_str()) : nullptr);
    } else if (const xmlChar *data = parms.str("data")) {
        const xmlChar *datastore = parms.str("datastore");
        // Uses the same default datastore as do_subscribe, so a subscription made without naming
        // one can be ended the same way.
        res = stop_datastore_subscription(server_cb, session_cb, datastore ? datastore : X("operational"),
                                          data);
    } else if (const val_value_t *id = parms.get("id")) {
        if (id->v.num.u != 0) {
            res = stop_subscription_by_id(server_cb, session_cb, id->v.num.u);
        }
    } else {
        res = ERR_MISSING_PARAMETER;
    }
    if (res != NO_ERR) {
        log_error("\nError: unsubscribe failed (%s)\n", status_text(res));
    }
    return res;
}

status_t do_rawrpc(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !line, ERR_INT_NULL_PTR);
    Parms parms;
    status_t res = parse_parms(server_cb, session_cb, rpc, line, len, parms);
    if (res != NO_ERR) {
        return res;
    }
    // The whole input given as a file is the request; else the rpc parameter holds it.
    const bool whole = parms.set->btyp == QMX_BT_EXTERN || parms.set->btyp == QMX_BT_INTERN;
    if (!whole && !parms.get("rpc")) {
        log_error("\nError: missing 'rpc' parameter");
        return ERR_MISSING_PARAMETER;
    }
    ses_scb_t *scb = session_cb_scb(session_cb);
    if (!scb) {
        return ERR_OPERATION_FAILED;
    }
    // The raw text is itself an RPC message, so a session that does not use NETCONF messages
    // cannot carry it.
    if (!uses_netconf_messages(scb)) {
        log_error("\nError: protocol not supported\n");
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    val_value_t *value = nullptr;
    if (whole) {
        // The whole set is the request, so it is moved out of parms. Leaving the pointer in place
        // would free it twice.
        value = parms.set;
        parms.set = nullptr;
    } else {
        value = parms.take("rpc");
    }
    log_debug("\nSending rawrpc request");
    // The dump comes before the conversion because raw_request_value frees or replaces the value
    // it is given.
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
        log_debug3(" value:");
        val_dump_value(value, 0, LOG_DEBUG_DEBUG3);
    }
    value = raw_request_value(value, &res);
    // A null value means the conversion failed, and res already holds the reason for the message
    // below.
    if (value) {
        res = send_raw_rpc(session_cb, scb, value, nullptr);
    }
    if (res != NO_ERR) {
        log_error("\nError: cannot send raw RPC request (%s)", status_text(res));
    }
    return res;
}
