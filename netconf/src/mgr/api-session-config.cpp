// Variables and configure mode, built from engine lines run through rawCommand: "$name = value"
// and "$$name = value" assignments, and "config term", node lines and "exit" that move the
// engine record's configure-mode flag and path.

#include <optional>
#include <string>
#include <vector>

#include "api-session.h"
#include "mgr_io.h"
#include "qmx_str.h"
#include "quarn_config.h"
#include "server_cb.h"
#include "session_cb.h"
#include "val.h"
#include "var.h"

namespace tesk {

namespace {

session_cb_t *recordOf(const mgr_scb_t *mscb) {
    return mscb ? static_cast<session_cb_t *>(mscb->engine_scb) : nullptr;
}

// Readers pass validate as false: only a null or empty name is refused there, and a name with odd
// characters goes on to the lookup. Writers pass true because the name is put unquoted into a
// command line.
void checkName(const xstring &name, bool validate) {
    if (name.isNull() || name.empty()) {
        throw StatusFailure("empty variable name", ERR_VARIABLE_NOT_FOUND);
    }
    if (!validate) {
        return;
    }
    for (const char ch : name.str()) {
        if (!qmx_valid_name_ch(static_cast<unsigned char>(ch))) {
            throw StatusFailure("invalid variable name", ERR_VARIABLE_NOT_FOUND);
        }
    }
}

// The nodes of the path text at the session's schema; the plain split when it does not parse.
struct path_nodes_t {
    // Tells a path that failed to parse from one that parsed to no nodes, since both can leave the
    // list empty.
    bool parsed = false;
    std::vector<qrn_config_node_t> nodes;
};

// Takes the API lock itself and reads session.data() without a null check, so callers make sure
// the session has data first. A missing engine record skips the parser and leaves parsed false.
path_nodes_t parsePath(const Session &session, const std::string &path) {
    path_nodes_t result;
    auto lock = api_lock();
    const Session::rawdata_t &data = *session.data();
    session_cb_t *record = recordOf(data.mscb);
    server_cb_t *server = find_server_cb(data.serverToken, TRUE);
    result.parsed = record && quarn_config_parse(server, record, path, result.nodes) == NO_ERR;
    return result;
}

// How many nodes deep the path is: a list entry counts once with its keys.
size_t depthOf(const Session &session, const xstring &path) {
    if (path.isNull()) {
        return 0;
    }
    const path_nodes_t parsed = parsePath(session, path.str());
    // The fallback counts words, not nodes: a list entry with one key counts 1 when parsed but 2
    // when split.
    return parsed.parsed ? parsed.nodes.size() : Session::_splitPath(path).size();
}

// The same failure as a plain StatusFailure: the message without the status text that its
// text ends in.
StatusFailure asStatusFailure(const ContextChangeFailure &failure) {
    std::string text = failure.what();
    const std::string suffix = std::string(" ('") + status_text(failure.status()) + "')";
    // The strict comparison keeps a message made of nothing but the suffix from being cut to an
    // empty text; that case falls through to the failure built from the status alone.
    if (text.size() > suffix.size() &&
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
        text.resize(text.size() - suffix.size());
        return StatusFailure(text, failure.status());
    }
    return StatusFailure(failure.status());
}

// The line that enters one node: its name and, for a list, its keys quoted.
std::string nodeLine(const qrn_config_node_t &node) {
    return quarn_config_text({node});
}

}  // namespace

// ---- variables

void Session::setLocalVariable(const xstring &name, const xstring &value) const {
    _setVariable(name, value, kLocalVariable);
}

void Session::setGlobalVariable(const xstring &name, const xstring &value) const {
    _setVariable(name, value, kGlobalVariable);
}

// Setting goes through a command line, while reading looks in the engine's variable store
// directly. For the name x, a local assignment starts with "$x = " and a global one with "$$x = ".
void Session::_setVariable(const xstring &name, const xstring &value, uint32_t kind) const {
    _checkValid();
    checkName(name, true);
    if (kind != kLocalVariable && kind != kGlobalVariable) {
        throw std::logic_error("unrecognized variable type");
    }
    std::string line = (kind == kGlobalVariable ? "$$" : "$") + name.str() + " = ";
    // A null value leaves the right-hand side blank, while an empty string still goes through
    // quarn_quote, so the two send different lines.
    if (!value.isNull()) {
        line += quarn_quote(value.str());
    }
    rawCommand(xstring(line), 1);
}

xstring Session::getLocalVariable(const xstring &name) const {
    _checkValid();
    checkName(name, false);
    return _getVariable(name, kLocalVariable);
}

xstring Session::getGlobalVariable(const xstring &name) const {
    _checkValid();
    checkName(name, false);
    return _getVariable(name, kGlobalVariable);
}

// Null is the answer for a missing session, server, engine record or variable alike, so a caller
// can't tell these apart. The lock is held until the value has been delivered, because var points
// into the engine's own storage.
xstring Session::_getVariable(const xstring &name, uint32_t kind) const {
    if (!data_ || name.isNull()) {
        return xstring(nullptr);
    }
    auto lock = api_lock();
    server_cb_t *server = find_server_cb(data_->serverToken, FALSE);
    if (!server || !recordOf(data_->mscb)) {
        return xstring(nullptr);
    }
    // Each kind is looked for on its own side only: a local and a global of one name are two
    // variables.
    const auto len = static_cast<uint32_t>(name.str().size());
    const qmx_var_t *var =
        kind == kLocalVariable
            ? find_var_by_kind(server->runstack_context, to_xml(name.c_str()), len, VAR_TYP_LOCAL)
            : var_find_global(server->runstack_context, to_xml(name.c_str()), len, 0);
    if (!var || !var->val) {
        return xstring(nullptr);
    }
    ResponseCapture capture(*this, ResponseCapture::kReply);
    return capture.deliverValue(var->val, true, false, xstring(nullptr), true,
                                recordOf(data_->mscb)->session_vars.display_mode);
}

// ---- configure mode

xstring Session::configContext() const {
    // Null means the session is not in configure mode; an empty string means it is in the mode
    // with no path to show. Callers rely on this difference to decide whether there is a context
    // to leave and restore.
    if (!data_) {
        return xstring(nullptr);
    }
    auto lock = api_lock();
    const session_cb_t *record = recordOf(data_->mscb);
    if (!record || !record->config_mode) {
        return xstring(nullptr);
    }
    if (record->session_vars.prompt_type == 3) {
        // The prompt shows the slash form; a context is the form its lines take.
        const std::optional<std::string> blank = quarn_config_blank_path(record);
        return xstring(blank ? *blank : std::string());
    }
    return xstring(record->config_path ? reinterpret_cast<const char *>(record->config_path) : "");
}

// Moves by a full restart: it resolves the target, backs out of configure mode, enters it again
// and replays one line per node, even when the target is near the current path. A null path only
// leaves the mode, and an empty one stops at its top. A failure after the parse leaves the session
// wherever the lines had brought it.
void Session::setConfigContext(const xstring &path) const {
    {
        // The inner block ends the lock before any line runs; the helpers called below take it
        // again for themselves.
        auto lock = api_lock();
        if (!data_ || !recordOf(data_->mscb)) {
            throw ContextChangeFailure("mscb or session_cb is NULL", ERR_OPERATION_FAILED);
        }
    }
    // Every node must resolve before any line runs, so that a bad path sends nothing.
    path_nodes_t target;
    if (!path.isNull()) {
        target = parsePath(*this, path.str());
        if (!target.parsed) {
            throw ContextChangeFailure("could not enter 'config term' mode path '" + path.str() + "'",
                                       ERR_OPERATION_FAILED);
        }
    }
    const xstring current = configContext();
    if (!current.isNull()) {
        // The count is fixed before the loop, because the path changes as the lines run. A context
        // two nodes deep gives 4 exit lines.
        const size_t exits = depthOf(*this, current) + 2;
        for (size_t i = 0; i < exits; ++i) {
            try {
                rawCommand(xstring("exit"), 0);
            } catch (const std::exception &) {
                // Backing out goes on; the flag below tells whether it worked.
            }
        }
        if (inConfigMode()) {
            throw ContextChangeFailure("could not back out of 'config term' mode", ERR_OPERATION_FAILED);
        }
    }
    if (path.isNull()) {
        return;
    }
    const reply_t entered = rawCommand(xstring("config term"), 0);
    // The engine's mode flag decides whether entry worked, not the reply; the reply's text and
    // error mark only fill in the message.
    if (!inConfigMode()) {
        if (entered.text.isNull()) {
            throw ContextChangeFailure("could not enter 'config term' mode", ERR_OPERATION_FAILED);
        }
        throw ContextChangeFailure(std::string("could not enter 'config term' mode: ") +
                                       (entered.error ? "error: " : "success: ") + entered.text.str(),
                                   ERR_OPERATION_FAILED);
    }
    size_t sent = 0;
    for (const qrn_config_node_t &node : target.nodes) {
        const std::string line = nodeLine(node);
        rawCommand(xstring(line), 0);
        ++sent;
        // Each line must take the session exactly one node deeper: after the second line the depth
        // has to be 2. A line that runs without moving the path is caught here, as is one that
        // drops out of configure mode, since a null context counts as 0.
        if (depthOf(*this, configContext()) != sent) {
            throw ContextChangeFailure("could not enter 'config term' mode path '" + line + "'",
                                       ERR_OPERATION_FAILED);
        }
    }
}

void Session::leaveConfigContext() const {
    setConfigContext(xstring(nullptr));
}

// An empty list joins to an empty path, which means the top of configure mode and not leaving it.
// A null component throws before any line is sent.
void Session::setConfigContextPath(const std::vector<xstring> &components) const {
    setConfigContext(_joinPath(components));
}

// The path is both input and output: the line runs at that path, and the place where it leaves the
// session is written back. On a failure the caller's path keeps its old text.
Session::reply_t Session::rawCommandInContext(const xstring &line, xstring &path) const {
    try {
        setConfigContext(xstring(path));
    } catch (const ContextChangeFailure &failure) {
        throw asStatusFailure(failure);
    }
    reply_t reply = rawCommand(line, 0);
    const xstring now = configContext();
    if (now.isNull()) {
        // The reply will not reach the caller, so its value has to be released before the throw.
        val_free_value(reply.value);
        throw StatusFailure("path cannot be null", ERR_INVALID_VALUE);
    }
    path = now;
    return reply;
}

Session::reply_t Session::rawCommandAtTop(const xstring &line) const {
    // The path is saved as text before leaving, because the way back is to parse it and replay its
    // node lines.
    const xstring previous = configContext();
    if (previous.isNull()) {
        return rawCommand(line, 0);
    }
    try {
        leaveConfigContext();
    } catch (const ContextChangeFailure &failure) {
        throw asStatusFailure(failure);
    }
    reply_t reply = rawCommand(line, 0);
    setConfigContext(previous);
    return reply;
}

// Works like rawCommandAtTop, but the reply is a pointer that the caller receives only on success.
// If the old context can't be restored, the reply is freed here before the failure goes on.
Session::reply_t *Session::rawCommandAndReplyAtTop(const xstring &line) const {
    const xstring previous = configContext();
    if (previous.isNull()) {
        return rawCommandAndReply(line, 0);
    }
    try {
        leaveConfigContext();
    } catch (const ContextChangeFailure &failure) {
        throw asStatusFailure(failure);
    }
    reply_t *reply = rawCommandAndReply(line, 0);
    try {
        setConfigContext(previous);
    } catch (const ContextChangeFailure &failure) {
        freeReply(reply);
        throw asStatusFailure(failure);
    } catch (...) {
        freeReply(reply);
        throw;
    }
    return reply;
}

// ---- paths

std::vector<xstring> Session::_splitPath(const xstring &path) {
    // Only spaces separate, runs of them count as one, and quotes have no meaning: a "b c" gives
    // three components.
    std::vector<xstring> components;
    const std::string text = path.str();
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = text.find_first_not_of(' ', pos);
        if (start == std::string::npos) {
            break;
        }
        // When no space follows, find returns npos; the minimum turns that into the text's end, so
        // the last component is complete and the loop stops.
        const size_t end = std::min(text.find(' ', start), text.size());
        components.emplace_back(text.substr(start, end - start));
        pos = end;
    }
    return components;
}

// Components are joined as they are, without quoting, so one that contains a space comes back from
// _splitPath as several.
xstring Session::_joinPath(const std::vector<xstring> &components) {
    std::string joined;
    for (size_t i = 0; i < components.size(); ++i) {
        if (components[i].isNull()) {
            throw StatusFailure("path components cannot be null", ERR_INVALID_VALUE);
        }
        joined += (i == 0 ? "" : " ") + components[i].str();
    }
    return xstring(joined);
}

// Only null is refused; an empty path passes, as it names the top of configure mode.
xstring Session::_checkedPath(const xstring &path) {
    if (path.isNull()) {
        throw StatusFailure("path cannot be null", ERR_INVALID_VALUE);
    }
    return xstring(path);
}

xstring Session::_checkedJoinPath(const std::vector<xstring> &components) {
    return _joinPath(components);
}

void Session::_assignPath(xstring &target, const xstring &path) {
    // The check comes before the assignment, so a refused path leaves the target unchanged.
    if (path.isNull()) {
        throw StatusFailure("path cannot be null", ERR_INVALID_VALUE);
    }
    target = path;
}

}  // namespace tesk
