#pragma once
// The test-suite file: the .conf text form of vodevozez-ared's test-suites container, read into
// the run context's loaded suites and written back from them (a 0600 sibling renamed over the
// file), and the deletion of suites and tests, which saves the file.

#include "procdefs.h"
#include "server_cb.h"
#include "status.h"

struct val_value_t;

// Appends the file's suites to the loaded ones (all or none); state 2 on success. 257 while a
// suite runs.
status_t quarn_ut_load(server_cb_t *server_cb, const xmlChar *filename, boolean report_missing);
// Writes every loaded suite to the file (null: the test-suite-file setting).
status_t quarn_ut_save(server_cb_t *server_cb, const xmlChar *filename);
// The parameter set's suite-name (and test-name) deleted with its files; the file saved.
status_t ut_delete_suite(server_cb_t *server_cb, val_value_t *valset);
status_t ut_delete_test(server_cb_t *server_cb, val_value_t *valset);
