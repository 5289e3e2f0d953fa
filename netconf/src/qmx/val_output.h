#pragma once
// What a writer outputs for a value node: the node itself, its fetched value when it is
// virtual, or a typed copy of a leafref; and the content kept outside the tree, in a file
// (extern) or an internal buffer (intern).

#include "procdefs.h"
#include "qmx_enums.h"
#include "qmx_types.h"
#include "status.h"

struct getcb_get2_t;
struct ses_scb_t;
struct val_value_t;
struct xml_msg_hdr_t;

// The writers' node test: false leaves the node out.
using val_nodetest_fn_t = boolean (*)(xml_msg_hdr_t *msg, qmx_withdefaults_t withdef, val_value_t *val);

// Writes the file of an extern value: raw data byte for byte, else as text without a
// leading XML declaration (and the line end right after it).
void val_write_extern(ses_scb_t *scb, const val_value_t *val);
// Writes the buffer of an intern value as it is.
void val_write_intern(ses_scb_t *scb, const val_value_t *val);

// The value to write for val, or NULL with *res: 2001 when the node test or the message's
// read-access check leaves it out, the fetch status of a virtual node. *malloced is set
// when the result is a new copy the caller frees (a leafref's typed copy).
val_value_t *val_get_value_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, val_nodetest_fn_t testfn,
                              boolean acmcheck, boolean *malloced, status_t *res, getcb_get2_t *get2cb);
val_value_t *val_get_value(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *val, val_nodetest_fn_t testfn,
                           boolean acmcheck, boolean *malloced, status_t *res);
