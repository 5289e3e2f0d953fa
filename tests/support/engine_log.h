#pragma once
// A log capture for tests that run engine command lines: before each command the engine sets
// the log level back to the current session's own (the global one for the default session), so
// a capture that only set the library's level would hear nothing. This one sets the engine's
// levels too (the global record and every record of the default context) and restores them.

#include <utility>
#include <vector>

#include "api-yangapi.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/test_util.h"

namespace tesk_test {

class EngineLogCapture : public LogCapture {
public:
    explicit EngineLogCapture(log_debug_t level = LOG_DEBUG_DEBUG4) : LogCapture(level) {
        if (!tesk::YangAPI::instanceOrNull()) {
            return;
        }
        api_lock_t lock = tesk::YangAPI::api_lock();
        log_debug_t &global = get_quarn_vars()->session_defaults.log_level;
        global_ = global;
        global = level;
        server_cb_t *server_cb = get_default_server_cb();
        for (auto *record = server_cb ? dlq_firstRec<session_cb_t>(&server_cb->session_cbQ) : nullptr; record;
             record = dlq_nextRec(record)) {
            saved_.emplace_back(record, record->session_vars.log_level);
            record->session_vars.log_level = level;
        }
        set_ = true;
    }
    ~EngineLogCapture() {
        if (!set_ || !tesk::YangAPI::instanceOrNull()) {
            return;
        }
        api_lock_t lock = tesk::YangAPI::api_lock();
        get_quarn_vars()->session_defaults.log_level = global_;
        server_cb_t *server_cb = get_default_server_cb();
        // Only records still listed: a test may have freed one meanwhile.
        for (auto *record = server_cb ? dlq_firstRec<session_cb_t>(&server_cb->session_cbQ) : nullptr; record;
             record = dlq_nextRec(record)) {
            for (const auto &[saved, level] : saved_) {
                if (saved == record) {
                    record->session_vars.log_level = level;
                }
            }
        }
    }
    EngineLogCapture(const EngineLogCapture &) = delete;
    EngineLogCapture &operator=(const EngineLogCapture &) = delete;

private:
    bool set_ = false;
    log_debug_t global_ = LOG_DEBUG_NONE;
    std::vector<std::pair<session_cb_t *, log_debug_t>> saved_;
};

}  // namespace tesk_test
