#pragma once
// Restricted path readers beside the XPath engine: node identifiers and the schema-node
// identifiers of augment, deviation, refine and uses targets.

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "qmx_enums.h"
#include "status.h"
#include "tk.h"
#include "val.h"
#include "xpath.h"

struct yang_pcb_t;

// One node identifier at `str`; prefix (NULL when absent) and name are new strings.
status_t next_nodeid(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj, const xmlChar *str,
                     xmlChar **prefix, xmlChar **name, uint32_t *len);
status_t next_nodeid_noerr(const xmlChar *str, xmlChar **prefix, xmlChar **name, uint32_t *len);
status_t next_val_nodeid(const xmlChar *str, boolean logerrors, xmlChar **prefix, xmlChar **name,
                         uint32_t *len);

// A schema node identifier (absolute from mod's top, else relative to datadefQ) to its object.
// The position is tkerr, or obj's when tkerr is NULL; errors are reported there. Prefixes are
// those of the text at that position (its module or submodule, else mod): its own prefix, its
// imports, then mod's imports. Unprefixed nodes carry the name of the module mod belongs to.
status_t find_schema_node(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, qmx_module_t *force_mod,
                          obj_template_t *obj, dlq_hdr_t *datadefQ, const xmlChar *target,
                          obj_template_t **targobj, dlq_hdr_t **targQ, qmx_error_t *tkerr);

status_t xpath_find_schema_target_err(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj,
                                      dlq_hdr_t *datadefQ, const xmlChar *target, obj_template_t **targobj,
                                      dlq_hdr_t **targQ, qmx_error_t *tkerr);
status_t xpath_find_schema_target(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj,
                                  dlq_hdr_t *datadefQ, const xmlChar *target, obj_template_t **targobj,
                                  dlq_hdr_t **targQ);
status_t xpath_find_schema_target_dev(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                      qmx_module_t *force_mod, obj_template_t *obj, dlq_hdr_t *datadefQ,
                                      const xmlChar *target, obj_template_t **targobj, dlq_hdr_t **targQ);

// Absolute schema paths over every loaded module; "/" alone is the generic root object.
status_t xpath_find_schema_target_int(const xmlChar *target, obj_template_t **targobj);
status_t xpath_find_schema_target_restconf(const xmlChar *target, obj_template_t **targobj);
status_t xpath_find_schema_target_sidfile(const xmlChar *target, obj_template_t **targobj);
status_t xpath_find_schema_target_load(const xmlChar *target, boolean loadmod, obj_template_t **targobj);

// Walks a path of prefixed node identifiers down a value tree.
status_t find_val_node(val_value_t *startval, qmx_module_t *mod, const xmlChar *target,
                       val_value_t **targval);

// Resolves the descendant path of a unique statement below the entry's list and evaluates it
// against the entry; the new block's kept result holds the selected values.
status_t find_obj_node_unique(val_value_t *startval, qmx_module_t *mod, const xmlChar *target,
                              val_value_t *rootval, boolean logerrors, boolean configonly,
                              xpath_pcb_t **retpcb);

// A RESTCONF (protocol 6: name=key1,key2) or YANG-API (name/key1/key2) URL path as a new
// XPath string; NULL with *res set on failure. Key values become XPath 1.0 literals that read
// back as exactly the decoded value; a decoded value that is not well-formed UTF-8 of XML
// characters (a broken or overlong sequence, a surrogate, U+FFFE or U+FFFF) or that holds a
// control character (C0 with tab, line feed and carriage return, DEL, C1) is refused with 258.
xmlChar *xpath_convert_url_to_path(const xmlChar *urlpath, qmx_name_match_t match_names, boolean alt_names,
                                   boolean wildcards, boolean withkeys, boolean needkeys, boolean prefix,
                                   qmx_protocol_t protocol, status_t *res);

// A fully prefixed path with each prefix that repeats the one written before it left out;
// 2001 (and no output) when nothing could be left out.
status_t xpath_make_load_path(const xmlChar *path, xmlChar **retpath);

// The schema object named by an expression that is a plain sequence of "/" and node names.
status_t xpath_get_simple_path_target(xpath_pcb_t *pcb, obj_template_t **targobj);

// TRUE when every path in the expression starts at a top-level object that may be read
// without datastore locks.
boolean xpath_expr_ok_for_nolock_get(xpath_pcb_t *pcb);
