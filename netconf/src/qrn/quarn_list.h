#pragma once
// The list command: the names the engine knows. The commands it can send or run, the data
// objects and object identifiers of modules, and the YANG, data and script files in and below
// the current directory. Under the API lock, on the thread that runs the engine.

#include <cstdint>

#include "help_text.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

// The command handler: brief and full set the help mode, module restricts the listing to one
// module (225 when none has that name), and the first of commands, files, objects, oids,
// modules and scripts picks the listing.
status_t do_list(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len);

// One command or object name: brief the name, normal prefix:name, full module:name; never
// "enable" or "enable-password".
status_t list_one_name(obj_template_t *obj, help_mode_t mode);
// The object identifier of the object, when listable, and of its descendants down to
// max_level, also below objects that are not listable themselves.
status_t do_list_one_oid(obj_template_t *obj, uint32_t max_level, help_mode_t mode);
// A named data object, enabled, shown on the command line, not deleted and not abstract.
boolean is_listable_object(obj_template_t *obj);
