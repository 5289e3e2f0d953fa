#include "api-module.h"

#include <array>
#include <string>

#include "api-status.h"
#include "api-token.h"
#include "mgr_io.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "server_cb.h"
#include "server_cb_free.h"
#include "xml_util.h"

namespace tesk {

struct SessionModule::data_t {
    qmx_module_t *module;         // the engine's; never freed here
    std::shared_ptr<void> owner;  // what the module belongs to (a Session's data)
};

namespace {

xstring textOf(const xmlChar *text) {
    return xstring(text ? to_char(text) : nullptr);
}

// Asks the engine to free the context registered under its Token when the last pointer goes.
struct server_cb_destroyer_t {
    Token token;
    void operator()(server_cb_t *) const noexcept {
        try {
            auto lock = api_lock();
            remove_server_cb(token);
        } catch (...) {
            // A lock that cannot be taken leaves the context to the engine's shut-down.
        }
    }
};

// The next temporary context's name: twelve letters counted like an odometer, from twelve
// "a" letters on, so the first name ends in "b". Called with the API lock held.
std::string nextTempName() {
    static std::array<char, 12> letters = [] {
        std::array<char, 12> a;
        a.fill('a');
        return a;
    }();
    for (auto it = letters.rbegin(); it != letters.rend(); ++it) {
        if (*it != 'z') {
            ++*it;
            break;
        }
        *it = 'a';
    }
    return "tempServerCbs-" + std::string(letters.begin(), letters.end());
}

}  // namespace

// ---- SessionModule

SessionModule::SessionModule(qmx_module_t *module, std::shared_ptr<void> owner) {
    if (module) {
        data_ = std::make_shared<data_t>(data_t{module, std::move(owner)});
    }
}

void SessionModule::checkValid() const {
    if (!data_) {
        throw StatusFailure("tried to use invalid SessionModule", ERR_MODULE_NOT_FOUND);
    }
}

xstring SessionModule::name() const {
    checkValid();
    return textOf(data_->module->name);
}

xstring SessionModule::prefix() const {
    checkValid();
    return textOf(data_->module->prefix);
}

xstring SessionModule::organization() const {
    checkValid();
    return textOf(data_->module->organization);
}

xstring SessionModule::contact() const {
    checkValid();
    return textOf(data_->module->contact_info);
}

xstring SessionModule::description() const {
    checkValid();
    return textOf(data_->module->descr);
}

xstring SessionModule::reference() const {
    checkValid();
    return textOf(data_->module->ref);
}

xstring SessionModule::mainName() const {
    checkValid();
    auto lock = api_lock();
    return textOf(qmx_get_modname(data_->module));
}

xstring SessionModule::version() const {
    checkValid();
    auto lock = api_lock();
    return textOf(qmx_get_modversion(data_->module));
}

xstring SessionModule::namespaceUri() const {
    checkValid();
    auto lock = api_lock();
    return textOf(qmx_get_modnamespace(data_->module));
}

xstring SessionModule::sourceFile() const {
    checkValid();
    auto lock = api_lock();
    return textOf(qmx_get_modsource(data_->module));
}

SessionObject SessionModule::findObject(const xstring &name) const {
    checkValid();
    if (name.isNull()) {
        return SessionObject();
    }
    auto lock = api_lock();
    return SessionObject(qmx_find_object(data_->module, to_xml(name.c_str())), data_->owner);
}

std::vector<SessionObject> SessionModule::objects() const {
    checkValid();
    std::vector<SessionObject> out;
    for (auto *obj = dlq_firstRec<obj_template_t>(&data_->module->datadefQ); obj; obj = dlq_nextRec(obj)) {
        out.emplace_back(obj, data_->owner);
    }
    return out;
}

// ---- temporary server contexts

std::shared_ptr<server_cb_t> tempServerCb() {
    auto lock = api_lock();
    const std::string name = nextTempName();
    const Token token = new_server_cb(to_xml(name.c_str()), FALSE);
    if (token.isNull()) {
        throw StatusFailure("failed to create server_cb", ERR_INVALID_VALUE);
    }
    std::shared_ptr<server_cb_t> server_cb(find_server_cb(token, FALSE), server_cb_destroyer_t{token});
    if (!server_cb) {
        throw StatusFailure(ERR_OPERATION_FAILED);
    }
    // The context only carries profiles between a file and the caller: it must never write
    // them to the engine's own files when it goes.
    server_cb->autodevices = FALSE;
    server_cb->autousers = FALSE;
    return server_cb;
}

}  // namespace tesk
