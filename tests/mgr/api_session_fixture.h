#pragma once
// Sessions for the session API's tests without a network: shared data made by hand, with a
// session control block, a manager block and an engine record in a chosen manager I/O state,
// entered in the registry the way the constructors enter theirs. The manager and the engine
// facade are up (mgr_core_fixture.h).

#include <gtest/gtest.h>

#include <memory>

#include "api-session.h"
#include "mgr.h"
#include "mgr/mgr_core_fixture.h"
#include "mgr_ses.h"
#include "qrn_hooks.h"
#include "ses.h"
#include "session_cb.h"

namespace api_session_test {

using tesk::Session;
using data_ptr = std::shared_ptr<Session::rawdata_t>;

// Data at the slot with blocks and an engine record of its own in that state; registered in the
// slot and identity maps (weak: the caller's pointer keeps it alive).
inline data_ptr connected_data(uint32_t slot, mgr_io_state_t state = MGR_IO_ST_CONN_IDLE) {
    auto data = std::make_shared<Session::rawdata_t>(slot, false);
    data->scb = ses_new_scb();
    data->mscb = mgr_new_scb();
    data->ownRecord = new_session_cb(nullptr, nullptr);
    EXPECT_TRUE(data->scb && data->mscb && data->ownRecord);
    data->scb->sid = slot;
    data->scb->mgrcb = data->mscb;
    data->scb->state = SES_ST_IDLE;
    data->ownRecord->state = state;
    data->ownRecord->mgr_sid = slot;
    data->mscb->engine_scb = data->ownRecord;
    Session::_register(data, true);
    return data;
}

// Data without blocks at the slot, registered.
inline data_ptr bare_data(uint32_t slot) {
    auto data = std::make_shared<Session::rawdata_t>(slot, false);
    Session::_register(data, true);
    return data;
}

class SessionTest : public mgr_test::ManagerTest {};

// While it lives, neither the manager nor the engine has the session API's table: they act as if
// nobody were above them. The tables installed before come back when it goes.
class WithoutSessionApi {
public:
    WithoutSessionApi() {
        mgr_ses_set_api(nullptr);
        qrn_set_session_api(nullptr);
    }
    ~WithoutSessionApi() {
        mgr_ses_set_api(manager_);
        qrn_set_session_api(engine_);
    }
    WithoutSessionApi(const WithoutSessionApi &) = delete;
    WithoutSessionApi &operator=(const WithoutSessionApi &) = delete;

private:
    const mgr_ses_api_t *manager_ = mgr_ses_get_api();
    const qrn_session_api_t *engine_ = qrn_get_session_api();
};

}  // namespace api_session_test
