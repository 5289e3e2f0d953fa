#pragma once
// The process-wide API mutex: every manager I/O pass holds it, and so does every call of the
// session API and the GUI bridge into the engine's state (server contexts, profiles,
// sessions). It is recursive, since an engine call made under it may reach code that takes it
// again. Never held across a wait longer than one I/O pass.

#include <mutex>

using api_lock_t = std::unique_lock<std::recursive_mutex>;

// Takes the API mutex; it is released when the returned lock ends. Throws std::system_error
// when locking fails.
api_lock_t api_lock(void);
