/*
 * Turns single values into JSON text on a session: member names, quoted or bare content, and
 * annotation members. The writer state is made first and passed to the other calls. Output goes
 * straight to the session in that state, so text already written is not taken back; a value that
 * cannot be printed is recorded in the state and on the session instead. A simple value is written
 * by wildcard, then variable expression, then base type, and path-like strings have their prefixes
 * turned into module names where that succeeds. The same predicates that answer whether a value
 * has annotations later pick the ones written, and each meta entry goes back through the simple
 * value path.
 */
#include "json_wr_util.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "log.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "obj_struct.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "ses.h"
#include "val.h"
#include "val_instid.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"
#include "val_text.h"
#include "val_util.h"
#include "val_xpath_text.h"
#include "wr_util.h"
#include "xml_msg.h"
#include "xml_util.h"

namespace json_wr_util {

jw_t make_writer(ses_scb_t *scb, xml_msg_hdr_t *msg, xml_wr_testfn_t testfn, bool no_modnames,
                 bool show_passwords) {
    // Filled by position, so the order must follow the fields of jw_t; two neighbouring bools
    // swapped would still compile. The metadata setting is read once here, so one write keeps the
    // same choice from start to end.
    return jw_t{scb,   msg,   testfn, no_modnames, qmx_get_with_json_metadata() != 0, show_passwords,
                false, NO_ERR};
}

int32_t step_in(const jw_t &w, int32_t indent) {
    return ses_adjust_indent(true, indent, ses_get_msg_indent(w.scb));
}

val_value_t *fetch(jw_t &w, val_value_t *val, status_t *res) {
    *res = NO_ERR;
    if (!val_is_virtual(val)) {
        return val;
    }
    val_value_t *got = val_get_virtual_value(w.scb, val, res);
    // Skipped and no-instance are answers, not failures: the caller gets null with NO_ERR and
    // leaves the value out. Another status that comes with null stays in *res.
    if (!got && (*res == INFO_OPERATION_SKIPPED || *res == WARN_NO_INSTANCE_FOUND)) {
        *res = NO_ERR;
    }
    return got;
}

bool has_text(const val_value_t *val) {
    // A wildcard or an expression has text whatever the base type is, so both are tested before a
    // type's value field is read.
    if ((val->flags & VAL_FL_WILDCARD) || val_get_varexpr(val)) {
        return true;
    }
    if (val->btyp == QMX_BT_EMPTY) {
        return val->v.boo;
    }
    if (val->btyp == QMX_BT_IDREF) {
        return val->v.idref.name != nullptr;
    }
    return val->btyp != QMX_BT_NONE;
}

// Follows the RFC 7951 rule of naming the module at the top and where the namespace changes. A
// leaf of module b placed in a container of module a gets "b:", while its sibling from a gets no
// prefix. With no_modnames set, the answer is false for each of these cases.
bool need_module_name(const jw_t &w, obj_template_t *obj, val_value_t *val, bool top) {
    if (w.no_modnames) {
        return false;
    }
    if (!obj) {
        return top;
    }
    if (val_obj_is_generic(obj)) {
        if (!val) {
            QMX_INTERNAL_ERROR();
            return false;
        }
        // A generic object is compared through the value tree and not through its schema parent,
        // which is why val may not be null on this path.
        return !val->parent || obj_is_root(obj) || val_get_nsid(val->parent) != val_get_nsid(val);
    }
    obj_template_t *parent = obj_get_real_parent(obj);
    // The input and output nodes of an operation can also pass obj_is_root. Their children are not
    // treated as top-level nodes and go on to the namespace comparison.
    if (!parent || obj_is_root(obj) || (obj_is_root(parent) && !obj_is_rpcio(parent))) {
        return true;
    }
    if (obj_get_nsid(parent) != obj_get_nsid(obj)) {
        return true;
    }
    // In the parent's namespace only a node that starts the output still gets its module, and a
    // list key does not get it even then.
    return top && !obj_is_key(obj);
}

const xmlChar *module_of(const jw_t &w, const val_value_t *val) {
    // The namespace registry is asked first and the value's own module name is the fallback. The
    // result can still be null, which the name writers here take as no prefix.
    const xmlChar *modname = xmlns_get_module(val_get_nsid(val));
    if (!modname) {
        modname = val_get_mod_name(val);
    }
    if (modname && ses_is_system_session(w.scb) && !xml_strcmp(val->name, to_xml("notification")) &&
        !xml_strcmp(modname, to_xml("notifications"))) {
        return to_xml("ietf-notification");
    }
    return modname;
}

bool has_json_name(jw_t &w, const val_value_t *val) {
    const xmlChar *uri = val_foreign_ns(val);
    if (!uri) {
        return true;
    }
    log_debug("\njson_wr: no module for namespace '%s' of '%s'", to_char(uri),
              val->name ? to_char(val->name) : "--");
    // The reason is kept apart from the flag so that a refusal can be told from a failed print,
    // which leaves refused at NO_ERR.
    w.unprintable = true;
    w.refused = ERR_UNKNOWN_NAMESPACE;
    w.scb->output_error = true;
    return false;
}

void put_member_name(jw_t &w, const xmlChar *modname, const xmlChar *name, int32_t indent) {
    ses_put_indent(w.scb, indent);
    ses_put_char(w.scb, '"');
    if (modname) {
        ses_put_json_str(w.scb, modname, -1);
        ses_put_char(w.scb, ':');
    }
    // A null name gives an empty member name, so the quotes and the colon still come out in pairs.
    ses_put_json_str(w.scb, name ? name : to_xml(""), -1);
    ses_put_str(w.scb, to_xml("\":"));
}

void put_meta_name(jw_t &w, const val_value_t *val, int32_t indent) {
    ses_put_indent(w.scb, indent);
    ses_put_str(w.scb, to_xml("\"@"));
    // The module depends on obj_is_dup_local alone, not on need_module_name, so "@name" can be
    // unqualified even where the member name itself carries its module.
    if (val->obj && obj_is_dup_local(val->obj)) {
        if (const xmlChar *modname = module_of(w, val)) {
            ses_put_json_str(w.scb, modname, -1);
            ses_put_char(w.scb, ':');
        }
    }
    ses_put_json_str(w.scb, val->name ? val->name : to_xml(""), -1);
    ses_put_str(w.scb, to_xml("\":"));
}

namespace {

void put_quoted(jw_t &w, const xmlChar *text) {
    ses_put_char(w.scb, '"');
    // Null text becomes "", so that a member name already written is still followed by a value.
    ses_put_json_str(w.scb, text ? text : to_xml(""), -1);
    ses_put_char(w.scb, '"');
}

void fail_unprintable(jw_t &w, const val_value_t *val) {
    log_debug("\njson_wr: cannot print value '%s'", val->name ? to_char(val->name) : "--");
    w.unprintable = true;
    w.scb->output_error = true;
}

// The value layer's printed form, through a stack buffer for short texts.
// Binary text drops its line breaks; quoted or bare by type.
void put_printed(jw_t &w, const val_value_t *val, bool quoted) {
    const status_t res = val_with_printed_text(val, w.show_passwords, [&](xmlChar *text, uint32_t len) {
        if (val->btyp == QMX_BT_BINARY) {
            // Compacts in place: o never passes i, so no unread character is overwritten. The ten
            // characters "QUJD\r\nREVG" become "QUJDREVG", o ends at 8, and the terminator moves
            // there.
            uint32_t o = 0;
            for (uint32_t i = 0; i < len; ++i) {
                if (text[i] != '\r' && text[i] != '\n') {
                    text[o++] = text[i];
                }
            }
            text[o] = 0;
        }
        if (quoted) {
            put_quoted(w, text);
        } else {
            ses_put_str(w.scb, text);
        }
    });
    if (res != NO_ERR) {
        fail_unprintable(w, val);
    }
}

void put_varexpr(jw_t &w, val_value_t *val) {
    xmlChar *text = nullptr;
    const status_t res = val_resolve_varexpr(val, &text);
    // A resolved expression is written as its result. If resolving was skipped, the expression
    // itself is written so that it is not lost. Other failures give an empty string and do not
    // mark the write as failed.
    if (res == NO_ERR) {
        put_quoted(w, text);
    } else if (res == INFO_OPERATION_SKIPPED) {
        put_quoted(w, val_get_varexpr(val));
    } else {
        put_quoted(w, to_xml(""));
    }
    qmx_mem_free(text);
}

void put_idref(jw_t &w, const val_value_t *val) {
    ses_put_char(w.scb, '"');
    // The module is left out when the identity is in the leaf's own namespace. A type leaf of
    // ietf-interfaces that holds ethernetCsmacd of iana-if-type is written as
    // "iana-if-type:ethernetCsmacd".
    if (val->v.idref.nsid && val->v.idref.nsid != val_get_nsid(val)) {
        if (const xmlChar *modname = xmlns_get_module(val->v.idref.nsid)) {
            ses_put_json_str(w.scb, modname, -1);
            ses_put_char(w.scb, ':');
        }
    }
    ses_put_json_str(w.scb, val->v.idref.name, -1);
    ses_put_char(w.scb, '"');
}

// A path value is kept with registered prefixes; JSON names modules instead (RFC 7951 6.11).
// A text that is no such path (set as a plain string) is written as it is.
void put_instid(jw_t &w, val_value_t *val) {
    xmlChar *json = nullptr;
    // A null string also takes the fallback. Both branches write a quoted string, so the reader
    // sees the same JSON type either way.
    if (val->v.str && val_instid_to_json(val->v.str, &json) == NO_ERR) {
        put_quoted(w, json);
    } else {
        put_printed(w, val, true);
    }
    qmx_mem_free(json);
}

// An XPath string is kept with the prefixes its parsed expression binds; JSON names modules
// instead (RFC 7951 6.11). A prefix bound to no module, or a text that has no parsed
// expression to bind it, is written as it is.
void put_xpath(jw_t &w, val_value_t *val, const xpath_pcb_t *pcb) {
    xmlChar *json = nullptr;
    if (val->v.str && val_xpath_to_json(val->v.str, pcb, &json) == NO_ERR) {
        put_quoted(w, json);
    } else {
        put_printed(w, val, true);
    }
    qmx_mem_free(json);
}

// An extern file: raw JSON content for anyxml, else its text as a JSON string.
status_t put_extern(jw_t &w, const val_value_t *val, int32_t indent) {
    // Marks the write as failed but returns NO_ERR, so a caller has to look at the flag in the
    // state as well as at the status.
    if (!val->v.fname) {
        fail_unprintable(w, val);
        return NO_ERR;
    }
    if (val->obj && obj_is_anyxml(val->obj)) {
        if (!w.msg->json_leaf_space) {
            ses_put_char(w.scb, ' ');
        }
        // The braces come from here, so the file must hold the members of an object and not a
        // whole object. The closing brace is written even when copying the file fails, which keeps
        // the nesting balanced; the status then tells the caller.
        ses_put_char(w.scb, '{');
        const status_t res = ses_put_file(w.scb, to_char(val->v.fname));
        ses_put_indent(w.scb, indent);
        ses_put_char(w.scb, '}');
        return res;
    }
    char *text = nullptr;
    const status_t res = qmx_file_to_buffer(to_char(val->v.fname), &text);
    // When the file cannot be read, no value text is written and the returned status is the only
    // sign of it.
    if (res == NO_ERR) {
        put_quoted(w, to_xml(text));
    }
    qmx_mem_free(text);
    return res;
}

}  // namespace

bool is_bare_type(uint32_t btyp) {
    // put_simple asks this only for types without a case of their own; booleans are written bare
    // there without it.
    return val_text_json_bare(static_cast<qmx_btype_t>(btyp));
}

status_t put_simple(jw_t &w, val_value_t *val, int32_t indent) {
    // Wildcard and expression come before the type switch, so the type's value field is not read
    // for them. A boolean leaf with an expression that resolves to true therefore comes out as the
    // string "true". Only an extern value can return a failure status; a failed print is reported
    // through the state.
    if (val->flags & VAL_FL_WILDCARD) {
        put_quoted(w, to_xml(VAL_WILDCARD_TEXT));
        return NO_ERR;
    }
    if (val_get_varexpr(val)) {
        put_varexpr(w, val);
        return NO_ERR;
    }
    switch (val->btyp) {
        case QMX_BT_ENUM:
            put_quoted(w, val->v.enu.name);
            return NO_ERR;
        case QMX_BT_EMPTY:
            // RFC 7951 writes a set empty leaf as [null]. An unset one is not told apart here, so
            // has_text has to be asked first.
            ses_put_str(w.scb, to_xml("[null]"));
            return NO_ERR;
        case QMX_BT_BOOLEAN:
            ses_put_str(w.scb, to_xml(val->v.boo ? "true" : "false"));
            return NO_ERR;
        case QMX_BT_IDREF:
            put_idref(w, val);
            return NO_ERR;
        case QMX_BT_INSTANCE_ID:
            put_instid(w, val);
            return NO_ERR;
        case QMX_BT_STRING:
            // The schema object decides first, then an attached parsed expression, and only then
            // is the string written as plain text.
            if (val->obj && obj_is_schema_instance_string(val->obj)) {
                put_instid(w, val);
            } else if (const xpath_pcb_t *pcb = val_get_const_xpathpcb(val); pcb && !val_get_varexpr(val)) {
                put_xpath(w, val, pcb);
            } else {
                put_printed(w, val, true);
            }
            return NO_ERR;
        case QMX_BT_EXTERN:
            return put_extern(w, val, indent);
        case QMX_BT_INTERN:
            put_quoted(w, val->v.intbuff);
            return NO_ERR;
        default:
            put_printed(w, val, !is_bare_type(val->btyp));
            return NO_ERR;
    }
}

// ---- annotations

namespace {

bool want_default(jw_t &w, val_value_t *val) {
    // Only simple values are marked as defaults, and one that holds an expression is not marked
    // even if it was set by default.
    return wr_util_need_default_attr(w.msg) && !val_get_varexpr(val) && !val_btype_is_complex(val->btyp) &&
           val_set_by_default(val);
}

bool want_owner(jw_t &w, val_value_t *val) {
    // This and the next two tests have one shape: the message must ask for the annotation, the
    // root does not carry it, and the value layer has the last word.
    return (w.msg->flags & XML_MSG_FL_OWNER) && !(val->obj && obj_is_root(val->obj)) &&
           val_need_owner_string(val);
}

bool want_last_modified(jw_t &w, val_value_t *val) {
    return (w.msg->flags & XML_MSG_FL_LAST_MODIFIED) && !(val->obj && obj_is_root(val->obj)) &&
           val_need_last_modified_string(val);
}

bool want_etag(jw_t &w, val_value_t *val) {
    return (w.msg->flags & XML_MSG_FL_WITH_ETAG) && !(val->obj && obj_is_root(val->obj)) &&
           val_need_etag_string(val);
}

// The separator and the new line of the next annotation member.
void next_member(jw_t &w, bool *first, int32_t indent) {
    // The comma goes before a member and not after it, because a later annotation may write
    // nothing and a trailing comma is not valid JSON.
    if (!*first) {
        ses_put_char(w.scb, ',');
    }
    *first = false;
    ses_put_indent(w.scb, indent);
}

void put_last_modified(jw_t &w, val_value_t *val, int32_t indent, bool *first) {
    struct tm tm {};
    char buf[32];
    const time_t last_modified = val_last_modified(val);
    // The time is formatted before the separator goes out, so a failure leaves no lone comma. Time
    // 0 gives "1970-01-01T00:00:00Z", 20 characters, which fits the buffer.
    if (!gmtime_r(&last_modified, &tm) || !std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm)) {
        return;
    }
    next_member(w, first, indent);
    ses_put_str(w.scb, to_xml("\"teskworks-attrs:last-modified\":"));
    put_quoted(w, to_xml(buf));
}

void put_entry(jw_t &w, val_value_t *meta, int32_t indent, bool *first) {
    // An entry without text is passed over quietly, while an entry with an undeclared namespace
    // also makes has_json_name refuse the whole write.
    if (!has_text(meta) || !has_json_name(w, meta)) {
        return;
    }
    next_member(w, first, indent);
    ses_put_char(w.scb, '"');
    if (const xmlChar *modname = xmlns_get_module(val_get_nsid(meta))) {
        ses_put_json_str(w.scb, modname, -1);
        ses_put_char(w.scb, ':');
    }
    ses_put_json_str(w.scb, meta->name ? meta->name : to_xml(""), -1);
    ses_put_str(w.scb, to_xml("\":"));
    (void)put_simple(w, meta, indent);
}

}  // namespace

bool has_metadata(jw_t &w, val_value_t *val) {
    if (!w.annotate) {
        return false;
    }
    // True means there is a candidate: an entry without text counts here, although put_entry later
    // passes over it.
    return want_default(w, val) || want_owner(w, val) || want_last_modified(w, val) || want_etag(w, val) ||
           val_get_first_meta(val) != nullptr;
}

void write_meta_members(jw_t &w, val_value_t *val, int32_t indent) {
    // The annotate setting is not tested here, so has_metadata has to be asked first. One first
    // flag runs through all the sources, which keeps the commas right whichever of them write
    // something.
    const int32_t inner = step_in(w, indent);
    bool first = true;
    if (want_default(w, val)) {
        next_member(w, &first, inner);
        ses_put_str(w.scb, to_xml("\"ietf-netconf-with-defaults:default\":true"));
    }
    if (want_owner(w, val)) {
        next_member(w, &first, inner);
        ses_put_str(w.scb, to_xml("\"tesk-qmx:owner\":"));
        const xmlChar *owner = val_get_owner(val);
        put_quoted(w, owner ? owner : to_xml("system"));
    }
    if (want_last_modified(w, val)) {
        put_last_modified(w, val, inner, &first);
    }
    if (want_etag(w, val)) {
        char buf[32];
        // The tag is formatted before the separator is written, so a failure leaves no trace. It
        // is written without escaping and so relies on text that needs none.
        if (val_sprintf_etag(val, buf, sizeof buf) == NO_ERR) {
            next_member(w, &first, inner);
            ses_put_str(w.scb, to_xml("\"teskworks-attrs:etag\":\""));
            ses_put_str(w.scb, to_xml(buf));
            ses_put_char(w.scb, '"');
        }
    }
    for (val_value_t *meta = val_get_first_meta(val); meta; meta = val_get_next_meta(meta)) {
        put_entry(w, meta, inner, &first);
    }
}

}  // namespace json_wr_util
