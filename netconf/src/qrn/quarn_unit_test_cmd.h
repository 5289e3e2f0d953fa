#pragma once
// The test-suite command: load, delete, run, save, show and export the test suites of the run
// context. The export is a YAML test plan of one suite for an outside test runner.

#include <string>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

status_t do_test_suite(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *line, uint32_t len);
// One YAML key line: indent spaces, the key, ':', and with a value a space and the value,
// double-quoted when YAML would read it back as anything else ("~" stands for no value).
void ut_write_yaml_key(std::string &out, uint32_t indent, const char *key, const xmlChar *value);
