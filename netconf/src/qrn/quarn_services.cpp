/*
 * Gives the test-suite and recorder hooks bodies that do no work; only the recording query reads
 * the context.
 */
#include "quarn_services.h"

#include "server_cb.h"

namespace {

constexpr uint32_t RECORDING = 8;

}  // namespace

status_t load_test_suites(server_cb_t *, boolean) {
    return INFO_OPERATION_CANCELED;
}
status_t save_test_suites(server_cb_t *) {
    return INFO_OPERATION_CANCELED;
}
void new_record_step(server_cb_t *, session_cb_t *, obj_template_t *, const xmlChar *) {}
void quarn_ut_check_req(server_cb_t *, session_cb_t *, mgr_rpc_req_t *) {}
boolean ut_test_running(server_cb_t *) {
    return FALSE;
}
// A null context counts as not recording, so callers need no check of their own.
boolean record_is_active(server_cb_t *server_cb) {
    return server_cb && server_cb->test_record.state == RECORDING ? TRUE : FALSE;
}
