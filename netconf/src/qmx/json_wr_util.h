#pragma once
// Pieces shared by the JSON value writer, its retrieval walk and its framing helpers: the
// writer's state, member names and the module-name rule, the JSON text of simple values and
// the "@" annotation members.

#include <cstdint>

#include "procdefs.h"
#include "status.h"
#include "xml_wr.h"
#include "xmlns.h"

struct ses_scb_t;
struct xml_msg_hdr_t;
struct val_value_t;
struct obj_template_t;

namespace json_wr_util {

// State of one write.
struct jw_t {
    ses_scb_t *scb;
    xml_msg_hdr_t *msg;
    xml_wr_testfn_t testfn;
    bool no_modnames;  // module names only where JSON needs them
    bool annotate;     // "@" members are written (the with-json-metadata setting)
    bool show_passwords;
    bool unprintable;  // a value could not be printed: the write fails
    status_t refused;  // why, when the value has no JSON form (else the write failed)
};

jw_t make_writer(ses_scb_t *scb, xml_msg_hdr_t *msg, xml_wr_testfn_t testfn, bool no_modnames,
                 bool show_passwords);

// The indent one nesting level deeper (the session's message indent step).
int32_t step_in(const jw_t &w, int32_t indent);

// The value to write for val: val itself, or the fetched value of a virtual node. Null with
// *res 0 when there is nothing to write, or with the fetch failure.
val_value_t *fetch(jw_t &w, val_value_t *val, status_t *res);

// False for a value that has no JSON text: an unset empty leaf, an identityref without name.
bool has_text(const val_value_t *val);

// Whether the member name of a value (or of an object, val may be null) carries its module.
bool need_module_name(const jw_t &w, obj_template_t *obj, val_value_t *val, bool top);
// The module name a qualified member of val shows.
const xmlChar *module_of(const jw_t &w, const val_value_t *val);

// False, with the write refused (229, unknown namespace), for a node that keeps the URI of a
// namespace no module declares (anyxml content, its attributes; val_foreign_ns). RFC 7951
// names a namespace only by its module, so such a node has no JSON name: writing it
// unqualified would move it into its parent's namespace when read back, and dropping it would
// lose it; both are refused rather than done silently.
bool has_json_name(jw_t &w, const val_value_t *val);

// New line at indent, "module:name": (module left out when null), JSON-escaped.
void put_member_name(jw_t &w, const xmlChar *modname, const xmlChar *name, int32_t indent);
// New line at indent, "@name": for the annotations of a leaf or leaf-list.
void put_meta_name(jw_t &w, const val_value_t *val, int32_t indent);

// The JSON text of a simple value (quoted or bare by type). A value that cannot be printed
// marks the write as failed.
status_t put_simple(jw_t &w, val_value_t *val, int32_t indent);
// The text of a simple member written bare: booleans and the numbers JSON holds exactly.
bool is_bare_type(uint32_t btyp);

// Whether val has annotations to write.
bool has_metadata(jw_t &w, val_value_t *val);
// The annotation members of val, each on a new line one step deeper, separated by ",".
void write_meta_members(jw_t &w, val_value_t *val, int32_t indent);

}  // namespace json_wr_util
