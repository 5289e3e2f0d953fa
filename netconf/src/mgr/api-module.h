#pragma once
// Handles on the engine's modules, and temporary engine server contexts.
//
// A SessionModule stands for a YANG module (or submodule) that a Session's server context has
// loaded: its texts, its top-level objects as SessionObjects. Copies share one record; a
// handle without one is not valid and every operation but isValid then throws "tried to use
// invalid SessionModule" (236). The module belongs to the engine; the handle never frees it,
// but keeps alive the owner it was made with (a Session's data), so that a module that goes
// with its session stays while a handle on it, or on one of its objects, lives. The
// operations that call the core library hold the API lock while they do.
//
// tempServerCb makes a fresh engine server context that the device and user profiles carry
// their files through.

#include <memory>
#include <vector>

#include "api-object.h"
#include "api-string.h"

struct qmx_module_t;
struct server_cb_t;

namespace tesk {

class SessionModule {
public:
    struct data_t;

    // Not valid.
    SessionModule() = default;
    // A handle on the module; a null module gives an invalid handle. The owner is kept alive
    // by the handle, its copies and every SessionObject made through it.
    explicit SessionModule(qmx_module_t *module, std::shared_ptr<void> owner = nullptr);

    bool isValid() const { return data_ != nullptr; }
    // Throws "tried to use invalid SessionModule" (236) for an invalid handle.
    void checkValid() const;

    // The module's own fields; null where the module has none. The name is the module's or
    // the submodule's own.
    xstring name() const;
    xstring prefix() const;
    xstring organization() const;
    xstring contact() const;
    xstring description() const;
    xstring reference() const;

    // Through the core library: the main module's name (for a submodule the module it belongs
    // to), the revision, the namespace (the main module's for a submodule), the source file.
    xstring mainName() const;
    xstring version() const;
    xstring namespaceUri() const;
    xstring sourceFile() const;

    // The top-level object of that name; invalid when the module defines none.
    SessionObject findObject(const xstring &name) const;
    // Every top-level definition of the module, in the module's order.
    std::vector<SessionObject> objects() const;

private:
    std::shared_ptr<data_t> data_;
};

// A fresh engine server context, registered under a new name "tempServerCbs-" and twelve
// letters counted like an odometer (the first ends in "b"), with its saving switches off:
// freeing it never writes the user's profile files. It is removed from the engine when the
// last copy of the pointer goes. Throws "failed to create server_cb" (258) when the engine
// refuses the context.
std::shared_ptr<server_cb_t> tempServerCb();

}  // namespace tesk
