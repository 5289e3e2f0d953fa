#pragma once
// auto-test: stresses a server's configuration handling with generated edits. Each iteration
// sends one <edit-config> that creates an instance of the target with random values, then saves
// as the server's hello allows (save's own decision); the session waits in command mode 13 and
// every reply of the chain moves it on, until the iterations are done and the final save step
// ran. The record stays with the session once made.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

inline constexpr int32_t AUTOTEST_IDLE = 0;
inline constexpr int32_t AUTOTEST_STARTED = 1;
inline constexpr int32_t AUTOTEST_EDIT_SENT = 2;
inline constexpr int32_t AUTOTEST_SAVE_SENT = 3;

struct autotest_cb_t {
    val_value_t *target_tree;    // owned: the instance tree the target path builds
    val_value_t *target_node;    // in target_tree: the node the path names
    obj_template_t *target_obj;  // its schema object
    uint32_t count;              // 1 unless the target is a list or leaf-list
    uint32_t iterations;
    uint32_t edits_sent;
    uint32_t values_generated;  // part of the random seed
    int32_t state;              // AUTOTEST_*
    status_t last_status;
};

// The auto-test command: target (233 without), session-name, count, iterations. Failures log
// "\nError: auto-test failed (%s)\n"; a test that runs already on the session gives 274.
status_t start_auto_test(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         const xmlChar *line, uint32_t len);
// Sends the next edit (state 2); a failure ends the test with the session back in mode 1.
status_t yangapi_autotest(server_cb_t *server_cb, session_cb_t *session_cb);
// The reply to the test's current request: an error ends it with 274; an edit's reply starts
// the save, a save's reply sends the next edit or, after the last one, runs the final save step
// and ends the test.
status_t autotest_reply_step(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *reply,
                             boolean error);
// Ends any test of the session: command mode 1, target tree freed, state idle.
void clear_autotest_cb(session_cb_t *session_cb);
// The configuration root of one edit: the target path's ancestors with one generated instance
// of the target; null with *res set on failure.
val_value_t *autotest_make_edit(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *obj,
                                status_t *res);
// Adds one generated instance of obj under parent; nothing is left added on failure.
status_t autotest_fill_object(session_cb_t *session_cb, obj_template_t *obj, val_value_t *parent);
status_t autotest_fill_checked(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *obj,
                               val_value_t *parent);
// A random value of a leaf or leaf-list: 258 for an enumeration without enums, 274 for the
// types it cannot make (bits, binary, instance-identifier, union, leafref, identityref).
val_value_t *autotest_random_value(session_cb_t *session_cb, obj_template_t *obj, status_t *res);

// Puts the reply step, the clear and the record's release where the state pass and the record
// reach them (at start-up).
void install_autotest_hooks(void);
